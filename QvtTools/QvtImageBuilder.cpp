// QvtImageBuilder: the program that runs one tool of the core library on its own.
#include "QvtTools/ToolProgram.h"

int main(int argc, char** argv)
{
    Qvt::Tools::CToolCore core;
    return Qvt::Tools::RunToolProgram(core, argc, argv, "镜像文件压制机", &Qvt::Tools::RunImageBuilder);
}
