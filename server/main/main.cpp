// brisko-server: the backup server and its admin commands.
#include "server/cli.h"

int main(int argc, char** argv) { return brisko::server::server_main(argc, argv); }
