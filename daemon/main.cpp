#include "daemonstartup.h"

#include <vmessagehandler.h>

int main(int argc, char **argv)
{
    VMessageHandler::install();
    return runDaemon(argc, argv);
}
