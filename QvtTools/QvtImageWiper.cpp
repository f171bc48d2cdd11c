// QvtImageWiper: the program that runs one tool of the core library on its own.
#include "QvtTools/ToolProgram.h"

int main(int argc, char** argv)
{
    Qvt::Tools::CToolCore core;
    return Qvt::Tools::RunToolProgram(core, argc, argv, "镜像文件粉碎机", &Qvt::Tools::RunImageWiper);
}
