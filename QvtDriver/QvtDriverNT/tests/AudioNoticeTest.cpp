// The driver's one pending CD-audio notice in the ASPI layer's base: posts
// of play, pause, resume and stop, the read-and-clear of the get-notice
// command, the overwrite of an uncollected notice, and the change event's
// signal after each post.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "QvtDriver/QvtDriverNT/AspiFacade.h"
#include "QvtDriver/QvtDriverNT/tests/DriverTestSupport.h"

namespace Qvt {

// For the expectations (found by argument lookup).
inline bool operator==(const QvtDriverNotice& a, const QvtDriverNotice& b)
{
    return a.address == b.address && a.kind == b.kind && a.firstSector == b.firstSector && a.length == b.length;
}

inline std::ostream& operator<<(std::ostream& out, const QvtDriverNotice& n)
{
    return out << "{" << std::hex << n.address << std::dec << ", kind " << n.kind << ", " << n.firstSector << ", "
               << n.length << "}";
}

namespace test {
namespace {

// A layer whose change event counts its signals; a reader may collect the
// notice as the signal arrives, as the service's thread does when it wakes.
class CSignalCountingLayer : public CQvtAspiLayer {
public:
    CErrorState SetChangeEvent(Nt::HANDLE) override { return {}; }
    CErrorState ExecuteAspiRequest(QvtUserPtr32) override { return {}; }

    int signals = 0;
    bool readOnSignal = false;
    std::vector<QvtDriverNotice> readBySignal;

protected:
    void SignalChangeEvent() override
    {
        ++signals;
        if (readOnSignal) {
            QvtDriverNotice notice;
            EXPECT_TRUE(GetNotice(notice).IsntError());
            readBySignal.push_back(notice);
        }
    }
};

constexpr QvtUnitAddress kUnit2 = MakeUnitAddress(0, 2, 0);
constexpr QvtUnitAddress kUnit3 = MakeUnitAddress(0, 3, 0);

struct SPlay {
    QvtUnitAddress unit;
    uint32_t start;
    uint32_t length;
};
struct SPause {
    QvtUnitAddress unit;
    bool resume;
};
struct SStop {
    QvtUnitAddress unit;
};
struct SRead {
    QvtDriverNotice expected;
};
using Step = std::variant<SPlay, SPause, SStop, SRead>;

struct SCase {
    std::string name;
    std::vector<Step> steps;
};

class AudioNoticeTest : public DriverTest {};

TEST_F(AudioNoticeTest, PostsAndReadsFollowTheRecordsRules)
{
    const std::vector<SCase> cases = {
        {"nothing posted", {SRead{{0, kQvtNoticeNone, 0, 0}}}},
        {"play then pause keeps the play's fields",
         {SPlay{kUnit2, 150, 4500}, SPause{kUnit2, false}, SRead{{kUnit2, kQvtNoticePause, 150, 4500}}}},
        {"resume",
         {SPlay{kUnit2, 150, 4500}, SPause{kUnit2, true}, SRead{{kUnit2, kQvtNoticeResume, 150, 4500}}}},
        {"a second read finds kind, start and length cleared, the address kept",
         {SPlay{kUnit2, 16, 32}, SRead{{kUnit2, kQvtNoticePlay, 16, 32}}, SRead{{kUnit2, kQvtNoticeNone, 0, 0}}}},
        {"an uncollected notice is overwritten",
         {SPlay{kUnit2, 10, 20}, SPlay{kUnit3, 30, 40}, SRead{{kUnit3, kQvtNoticePlay, 30, 40}}}},
        {"stop after a play", {SPlay{kUnit3, 0, 99}, SStop{kUnit3}, SRead{{kUnit3, kQvtNoticeStop, 0, 99}}}},
        {"stop after a read: only the kind is new",
         {SPlay{kUnit3, 5, 6}, SRead{{kUnit3, kQvtNoticePlay, 5, 6}}, SStop{kUnit3},
          SRead{{kUnit3, kQvtNoticeStop, 0, 0}}}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSignalCountingLayer layer;
        ASSERT_TRUE(layer.IsntError());
        int posts = 0;
        for (const Step& step : c.steps) {
            if (const auto* play = std::get_if<SPlay>(&step)) {
                EXPECT_TRUE(layer.PostPlayNotice(play->unit, play->start, play->length).IsntError());
                ++posts;
            } else if (const auto* pause = std::get_if<SPause>(&step)) {
                EXPECT_TRUE(layer.PostPauseResumeNotice(pause->unit, pause->resume).IsntError());
                ++posts;
            } else if (const auto* stop = std::get_if<SStop>(&step)) {
                EXPECT_TRUE(layer.PostStopNotice(stop->unit).IsntError());
                ++posts;
            } else {
                QvtDriverNotice notice{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
                EXPECT_TRUE(layer.GetNotice(notice).IsntError());
                EXPECT_EQ(notice, std::get<SRead>(step).expected);
            }
        }
        EXPECT_EQ(layer.signals, posts);
    }
}

// The signal comes after the lock is left: a reader woken by it collects
// the notice just posted (a signal under the lock would deadlock here).
TEST_F(AudioNoticeTest, TheSignalFollowsThePostAndALockFreeRecord)
{
    CSignalCountingLayer layer;
    layer.readOnSignal = true;
    ASSERT_TRUE(layer.PostPlayNotice(kUnit2, 1, 2).IsntError());
    ASSERT_TRUE(layer.PostPauseResumeNotice(kUnit2, false).IsntError());
    ASSERT_EQ(layer.readBySignal.size(), 2u);
    EXPECT_EQ(layer.readBySignal[0], (QvtDriverNotice{kUnit2, kQvtNoticePlay, 1, 2}));
    EXPECT_EQ(layer.readBySignal[1], (QvtDriverNotice{kUnit2, kQvtNoticePause, 0, 0}));
}

} // namespace
} // namespace test
} // namespace Qvt
