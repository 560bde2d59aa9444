#pragma once
// The update offer on the wire, shared by the client and the backup server: the
// 21-byte request that carries the running version, and the names of the offered
// files, which both ends hold to the same rules.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/keystore_format.h"

namespace brisko {

constexpr uint8_t CMD_UPDATE = 90;  // "Z"
constexpr size_t UPDATE_REQUEST_SIZE = 21;
constexpr size_t UPDATE_VERSION_SIZE = 16;
// The bytes after a file record's Length: the name and its NUL (and nothing the
// client reads after it) fit the exchange's 8192-byte message buffer.
constexpr uint32_t UPDATE_RECORD_MAX = 8192;
// "update/" and the name must fit the 259 characters of a path.
constexpr size_t UPDATE_PATH_MAX = 259;
constexpr const char* UPDATE_FOLDER = "update";

// major, minor, release, build.
using Version4 = std::array<uint32_t, 4>;

// [u32 21][u8 90][four u32]: the length by one PC1 call, the rest by a second.
void build_update_request(const KeyContext& key, const Version4& v, uint8_t out[UPDATE_REQUEST_SIZE]);
// The four numbers of a request's payload (the 16 bytes after the command).
Version4 parse_update_version(const uint8_t* p);
void put_update_version(const Version4& v, uint8_t out[UPDATE_VERSION_SIZE]);

// true when offered is newer than running, number by number from the major.
bool version_newer(const Version4& offered, const Version4& running);

// A file name of the offer: relative, '\' between folders, each folder and the
// file named (no empty part, no "." or ".."), no '/', no control character, and
// short enough that "update/" and the name fit UPDATE_PATH_MAX.
bool update_name_ok(const std::string& name);
// The name's path below the program folder ("update/a/b.dll"); the name must be ok.
std::string update_relative_path(const std::string& name);

}  // namespace brisko
