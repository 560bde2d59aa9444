#pragma once
// The update offer (request 90): the server compares the client's four version
// numbers with the version it offers and answers 15 (up to date), or 1 with the
// offered version and its files. The offer is read from a folder given on the
// command line, at each request, so it can be replaced while the server runs:
//   DIR/version   the offered version, "major.minor.release.build"
//   DIR/files/    the files, each sent under its path below files/ with '\'
//                 between folders
// Without a folder every client is told it is up to date.
#include <memory>
#include <string>
#include <vector>

#include "codec/update_wire.h"
#include "server/server.h"

namespace brisko::server {

struct OfferedFile {
  std::string name;  // as sent: "bin\QuelvoCLI"
  std::string path;  // on disk
};

struct UpdateOffer {
  Version4 version{};
  std::vector<OfferedFile> files;  // in name order
};

// Reads the offer of dir. Files whose names the client would refuse (a '\' or a
// control character in a name, a path too long for the client) and anything that is
// neither a regular file nor a folder are left out; each is said in *skipped. false
// with the reason in *error when the version is missing or not four numbers.
bool load_update_offer(const std::string& dir, UpdateOffer* offer, std::string* error,
                       std::vector<std::string>* skipped = nullptr);

// Serves request 90 on server from dir (empty: nothing offered).
void add_update_offer(BackupServer& server, const std::string& dir);

}  // namespace brisko::server
