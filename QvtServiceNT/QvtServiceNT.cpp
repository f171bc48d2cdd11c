// QvtServiceNT, the background service: see QvtServiceEntry.h.
#include "QvtServiceNT/QvtServiceEntry.h"

int main(int argc, char** argv)
{
    return Qvt::QvtServiceEntry(std::vector<std::string>(argv + 1, argv + argc), Qvt::DefaultServiceSeams());
}
