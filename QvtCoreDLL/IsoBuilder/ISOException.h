// The ISO 9660 builder's own exception: a number that tells which limit or
// consistency check failed, and a text that the builder always leaves empty.
// Failures the user must read about are raised as Qvt::Ui::Exception instead.
#pragma once

#include <exception>
#include <string>
#include <utility>

class ISOException : public std::exception {
public:
    explicit ISOException(int code, std::string text = {}) : mCode(code), mText(std::move(text)) {}

    const char* what() const noexcept override { return mText.c_str(); }
    int Code() const noexcept { return mCode; }

private:
    int mCode;
    std::string mText;
};

// The codes the builder raises.
enum EIsoFailure : int {
    eIsoFailure_FileOutOfPlace = 1,       // file data would not start at its recorded first sector
    eIsoFailure_PathTableParent = 2,      // a path-table parent number above 65535
    eIsoFailure_NoRelocatedCopy = 3,      // a relocated entry without its copy in the relocation folder
    eIsoFailure_NoJolietDirectory = 4,    // a Joliet directory record without its directory
    eIsoFailure_NoOwnEntry = 9,           // a directory without the entry that stands for it
    eIsoFailure_NotInPathTable = 10,      // a directory missing from the path-table order
    eIsoFailure_NoDirectory = 11,         // a directory record without its directory
    eIsoFailure_RemoveNotEmpty = 12,      // removing a directory that still has entries (never
                                          // raised: unusable folders are refused, not removed)
    eIsoFailure_RemoveNotListed = 13,     // removing a directory its parent does not list (the same)
    eIsoFailure_TooDeep = 14,             // a directory under one deeper than 32 levels
    eIsoFailure_PathTooLong = 15,         // folder path + listed name + 2 above 260
    eIsoFailure_SortFailed = 17,          // under two visible entries, or equal identifiers
    eIsoFailure_RecordTooLong = 18,       // a directory record of 256 bytes or more
    eIsoFailure_NoFreeSuffix = 19,        // every three-character clash suffix is taken
};
