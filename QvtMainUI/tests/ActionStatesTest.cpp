// Which commands can run for each selection of the device tree and the
// image list.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "QvtMainUI/ActionStates.h"
#include "QvtMainUI/DeviceNodeInfo.h"

namespace Qvt {
namespace {

// A fake device node. label is used only when volume is true; it is otherwise replaced by "".
struct SDevice {
    EDeviceGroup group;
    bool image;       // the unit holds an image
    bool medium;      // its medium is loaded
    bool volume;      // a disc or volume is in
    const char* label = "DATA";
};

// The device-side states, in the order unmount, load, eject, make image,
// shell property and Explorer, system property.
struct SDeviceCase {
    const char* what;
    // nullopt means no node is selected.
    std::optional<SDevice> device;
    bool unMount, load, eject, makeImage, shell, system;
};

TEST(ActionStates, FollowTheSelectedDevice)
{
    using G = EDeviceGroup;
    // Each row's six flags are, in order: unmount, load, eject, make image, shell, system. The two
    // empty-label rows expect the same states as their labelled twins, so a missing label changes
    // nothing.
    const SDeviceCase cases[] = {
        {"no node", std::nullopt, false, false, false, false, false, false},
        {"a node that is no device", SDevice{G::None, false, true, false}, false, false, false, false, false, false},
        {"disk unit, empty, medium in", SDevice{G::HardDisks, false, true, true}, false, false, true, false, true, false},
        {"disk unit, image, medium in", SDevice{G::HardDisks, true, true, true}, true, false, true, false, true, false},
        {"disk unit, image, ejected", SDevice{G::HardDisks, true, false, false}, true, true, false, false, true, false},
        {"disk unit, empty, ejected", SDevice{G::HardDisks, false, false, false}, false, true, false, false, true, false},
        {"CD unit with a disc", SDevice{G::Cdroms, true, true, true}, true, false, true, true, true, true},
        {"CD unit without a disc", SDevice{G::Cdroms, false, true, false}, false, false, true, false, true, true},
        {"CD unit with a disc without a label", SDevice{G::Cdroms, true, true, true, ""}, true, false, true, true, true,
         true},
        {"other drive with a disc of no known file system", SDevice{G::OtherDrives, false, true, true, ""}, false, true,
         true, true, true, true},
        {"other drive with a disc", SDevice{G::OtherDrives, false, true, true}, false, true, true, true, true, true},
        {"other drive without a disc", SDevice{G::OtherDrives, false, true, false}, false, true, true, false, true, true},
    };
    for (const SDeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // info lives through this iteration, so selection.device stays valid for the
        // DecideActionStates call.
        DeviceNodeInfo info;
        SActionSelection selection;
        if (c.device) {
            // An empty imagePath stands for a unit that holds no image.
            info.imagePath = c.device->image ? "Z:\\img\\a.QVT" : "";
            info.mediumLoaded = c.device->medium ? 1 : 0;
            info.hasVolume = c.device->volume;
            info.volumeLabel = c.device->volume ? c.device->label : "";
            selection.group = c.device->group;
            selection.device = &info;
        }
        const SActionStates states = DecideActionStates(selection);
        EXPECT_EQ(states.unMountImage, c.unMount);
        EXPECT_EQ(states.loadTray, c.load);
        EXPECT_EQ(states.ejectTray, c.eject);
        EXPECT_EQ(states.makeIsoImage, c.makeImage);
        EXPECT_EQ(states.shellProperty, c.shell);
        EXPECT_EQ(states.systemProperty, c.system);
        // selection.imagePath is never set in this test, so both image commands must stay off.
        EXPECT_FALSE(states.removeImage) << "no row is selected";
        EXPECT_FALSE(states.repairImage);
    }
}

TEST(ActionStates, FollowTheSelectedImage)
{
    // A path of nullopt means no image row is selected.
    struct SCase {
        std::optional<std::string> path;
        bool remove, repair;
    };
    // The cases expect repair only for a file name ending in ".QVT" in any case. A directory named
    // "x.QVT" and the bare word "QVT" do not count; remove is offered for any selected row.
    const SCase cases[] = {
        {std::nullopt, false, false},
        {"Z:\\images\\work.QVT", true, true},
        {"Z:\\images\\work.qvt", true, true},
        {"Z:\\images\\disc.ISO", true, false},
        {"Z:\\images.QVT\\disc", true, false},
        {"QVT", true, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path.value_or("no row"));
        SActionSelection selection;
        // The pointer refers into cases, which outlives the call.
        if (c.path)
            selection.imagePath = &*c.path;
        const SActionStates states = DecideActionStates(selection);
        EXPECT_EQ(states.removeImage, c.remove);
        EXPECT_EQ(states.repairImage, c.repair);
        EXPECT_FALSE(states.shellProperty) << "no node is selected";
    }
}

} // namespace
} // namespace Qvt
