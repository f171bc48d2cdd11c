// qvtmsg: sends the system's notices and window messages (MessageCommand.h).
#include <iostream>
#include <string>
#include <vector>

#include "Platform/Messages/MessageCommand.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return Qvt::Messages::RunMessageCommand(arguments, std::cout, std::cerr);
}
