// Updates of a control nest: the control paints again only when the
// outermost update ends, and the contents changed meanwhile are all there.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "Platform/Ui/UpdateLock.h"
#include "Platform/Ui/tests/UiTestSupport.h"

namespace Qvt {
namespace {

TEST(UpdateLock, NestedUpdatesRepaintOnlyWhenTheOutermostEnds)
{
    Ui::test::TestApplication();
    QTreeWidget tree;
    tree.show();
    {
        CUpdateLockHelper outer(&tree);
        new QTreeWidgetItem(&tree, {QStringLiteral("a")});
        {
            CUpdateLockHelper inner(&tree);
            new QTreeWidgetItem(&tree, {QStringLiteral("b")});
        }
        EXPECT_FALSE(tree.updatesEnabled()) << "the inner update's end leaves the outer one on";
        EXPECT_TRUE(Ui::IsUpdating(tree));
    }
    EXPECT_TRUE(tree.updatesEnabled());
    EXPECT_FALSE(Ui::IsUpdating(tree));
    EXPECT_EQ(tree.topLevelItemCount(), 2);
}

} // namespace
} // namespace Qvt
