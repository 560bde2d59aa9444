#pragma once
// The system's text for the last error number.
namespace brisko {

// Message text of the current errno without a trailing CR or LF (cut twice, so a
// text ending in CR LF loses both). The buffer belongs to the calling thread and
// stays valid until its next call.
const char* errno_text();

// The same for a given error number.
const char* errno_text_of(int err);

}  // namespace brisko
