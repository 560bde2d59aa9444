/*
 * Plain aggregate whose members cfg_init_table binds by address, in the same order as the file.
 * Integers start at 0, which check_values rejects for ZLIB_BUFFER_SIZE, MAX_SOCKET_BLOCK,
 * T_SOCKET_BLOCK, T_SER and API_PORT, so a set whose integers were never filled in fails the
 * check.
 */
#pragma once
#include <cstdint>
#include <string>

namespace brisko {

// The 29 values of the parameter file, in the file's order.
struct CfgValues {
  std::string SERVER_NAME;
  std::string SERVER_PORT;
  std::string TMP_DIR;
  std::string SIG_FILE;
  std::string DELTA_FILE;
  std::string FILES_LIST_FILE;
  int32_t ZLIB_BUFFER_SIZE = 0;
  int32_t ZLIB_COMPRESSION_LEVEL = 0;
  int32_t MAX_SOCKET_BLOCK = 0;
  int32_t T_SOCKET_BLOCK = 0;
  int32_t T_CONNECT = 0;
  int32_t T_SER = 0;
  std::string SUPPORT_EMAIL;
  std::string FROM_TEXT;
  std::string EMAIL_FILE;
  std::string EMAIL_FOOTER_FILE;
  std::string EMAIL_ERRORS_FILE;
  std::string EMAIL_EXCLUDED_FILE;
  std::string MAILINGLIST_FILE;
  std::string LICENSE1;
  std::string LICENSE2;
  std::string LICENSE3;
  std::string USER_FILTERS_FILE;
  std::string SCHED_QUEUE_FILE;
  int32_t NOD32_SCAN = 0;
  std::string NOD32_PATH;
  std::string API_IP;
  int32_t API_PORT = 0;
  int32_t RICHEDIT_LOG = 0;
};

}  // namespace brisko
