#include "shell_main.h"

int main(int argc, char** argv)
{
    zorva::shell_main(argc, argv);
}
