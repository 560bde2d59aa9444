#pragma once
// The client's configuration kept for its account: operation 70 opens a new
// pending snapshot, each 71 adds one file to it (also from a later session, the
// client's retry), and the pending snapshot replaces the account's configuration
// once the session that sent the last 71 logs out or sends another request. A file
// enters the snapshot only with its stream complete, so a dropped connection never
// replaces a good configuration with half of one. 72 sends the configuration back.
//
// On disk: config/<group>-<number>/current and .../pending, each with etc/ and
// bdef/ for the client's "etc\NAME" and "etc\bdef\NAME".
#include <cstdint>
#include <optional>
#include <string>

#include "server/kept_files.h"

namespace brisko::server {

class BackupServer;

constexpr uint8_t CMD_CFG_BACKUP_BEGIN = 70;
constexpr uint8_t CMD_CFG_BACKUP_FILE = 71;
constexpr uint8_t CMD_CFG_RESTORE = 72;

// Bounds of one snapshot: files, and bytes of each file.
constexpr size_t CONFIG_MAX_FILES = 1000;
constexpr uint64_t CONFIG_MAX_FILE_BYTES = 16 * 1024 * 1024;

// Where a wire name ("etc\NAME" or "etc\bdef\NAME", NAME without '\', '/', NUL or
// "..", not "." or empty) lives inside a snapshot ("etc/NAME", "bdef/NAME");
// nullopt for any other name.
std::optional<std::string> config_snapshot_path(const std::string& wire_name);

void add_config_commands(BackupServer& server);

}  // namespace brisko::server
