// The image database's paths as a program reads them through the core's
// exports: UTF-8, in Windows form, in the database's order. The tests of the
// roads that add, wipe or rename images compare what a user would see listed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::test {

inline std::vector<std::string> ListedImages()
{
    CQvtImageDatabase* database = nullptr;
    Win32::HANDLE mutex = nullptr;
    EXPECT_EQ(Core::QvtOpenImageDatabase(&database, &mutex), CErrorState());
    EXPECT_EQ(Core::QvtLoadImageDatabase(database), CErrorState());
    uint32_t count = 0;
    EXPECT_EQ(Core::QvtGetImageDatabaseCount(database, &count), CErrorState());
    std::vector<std::string> images;
    for (uint32_t i = 0; i < count; ++i) {
        char path[1024]; // a long Chinese path takes half as much again in UTF-8
        EXPECT_EQ(Core::QvtGetImageDatabaseItem(database, i, path, sizeof path), CErrorState());
        images.push_back(path);
    }
    Core::QvtCloseImageDatabase(database, mutex);
    return images;
}

} // namespace Qvt::test
