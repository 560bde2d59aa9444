#pragma once
// The command line of brisko-server:
//   serve --data DIR [--host 127.0.0.1] [--port N] [--idle-timeout S] [--wait-interval S]
//         [--updates DIR]
//   add-user --data DIR --group G --number N --password P --quota BYTES --client DIR
//            [--keep-key] [--server-port N] [--reset-password]
//   block-user --data DIR --group G --number N [--unblock]
//   summary --data DIR [--bytes]   (what the folder stores, per account, copy and backup)
// --help, and COMMAND --help, print each one's options; --version the version.
namespace brisko::server {

// Runs one command; the process's exit code (0 done, 1 failed, 2 bad command line).
int server_main(int argc, char** argv);

}  // namespace brisko::server
