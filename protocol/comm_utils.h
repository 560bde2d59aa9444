#pragma once
// The connection layer: connecting to the server, exact sends and receives with a
// receive time-out, the steps every operation is made of, and the two file bodies.
// Every function runs on the thread of the TCommThread it is given and writes its
// status lines through it. A false (or negative) result means the operation must
// end now: its red line has been written (a cancel writes none) and Result stays
// RESULT_FAILED.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/tcp_client.h"
#include "protocol/comm_thread.h"

namespace brisko {

class BodyPipeline;
class BodySender;

// The session's one connection (created on first use, kept in the session state);
// without an argument, the installed session's.
TcpClient& wire_socket(SessionState& session);
TcpClient& wire_socket();

// Resolves SERVER_NAME on the first call of the run, then tries each address once,
// starting after the one tried last; connect time-out T_SER seconds.
bool connect_server(TCommThread* t);

// 0 when all len bytes were sent; -1 on a socket error or a cancel. No message.
int send_all(TCommThread* t, TcpClient& s, const uint8_t* buf, long len);
// 0 when exactly len bytes arrived; -1 on a time-out (after its TIMEOUT line), a
// closed connection, an error or a cancel. Each wait for more data has its own
// time-out of t->TimeoutMs.
int recv_all(TCommThread* t, TcpClient& s, uint8_t* buf, long len);

// Steps: terminated check, time-out, the call, the red line on failure, the
// traffic counter and its panel.
bool send_step(TCommThread* t, const uint8_t* buf, size_t len);
bool recv_step(TCommThread* t, uint8_t* buf, size_t len, int timeout_seconds);

// A request frame of the current key, assembled in the thread's message buffer and
// sent as one step.
bool send_frame(TCommThread* t, uint8_t command, const void* payload = nullptr, size_t payload_len = 0);

// Reply fields, each received with T_SER and deciphered by a PC1 call of its own.
bool recv_field(TCommThread* t, uint8_t* buf, size_t len);
bool recv_status(TCommThread* t, uint8_t* status);
bool recv_u32(TCommThread* t, uint32_t* value);
bool recv_u64(TCommThread* t, uint64_t* value);

// A status byte, waiting through REPLY_WAIT (4) replies without a limit; on_wait
// runs for each of them (the operation's own log), may be null.
bool recv_status_waiting(TCommThread* t, uint8_t* status, const std::function<void()>& on_wait);

// File bodies. The sizes of a compressed transfer, and how it ended, are left in
// the thread (CompressedBytes, UncompressedBytes, TransferStatus). A local file
// that cannot be read or written is an error of that file, named by name in its red
// line; what the server sends wrong (an impossible length, a damaged stream) is a
// failed step with its red line. Either way a body broken off leaves the connection
// out of step: the exchange must end. Deflate failures are fatal reports.
int64_t send_file_encrypted(TCommThread* t, FILE* file, const std::string& name);  // the size, or -1
int64_t recv_file_encrypted(TCommThread* t, FILE* file, const std::string& name);  // the size, or -1
bool send_file_compressed(TCommThread* t, FILE* file, const std::string& name);
// The same, for a body that ahead puts on the wire by itself: waits until it is
// there, showing its progress and counting its bytes as they go.
bool send_file_compressed(TCommThread* t, FILE* file, const std::string& name, BodySender* ahead);
// Starts putting the bodies on the session's connection, behind what was sent so far.
std::unique_ptr<BodySender> start_body_sender(TCommThread* t, BodyPipeline& bodies);
bool recv_file_compressed(TCommThread* t, FILE* file, const std::string& name);
// The same for a body that may not inflate past max_size bytes: the transfer's
// status, WireStatus::TooLong without a line of its own (the caller says what was
// refused) and the connection then out of step.
WireStatus recv_file_compressed_within(TCommThread* t, FILE* file, const std::string& name, uint64_t max_size);

// A transfer that ended on a local file's read, write or size.
bool local_file_failure(WireStatus status);

}  // namespace brisko
