#pragma once
// A fresh program folder and a fresh global state per test (every layer's part:
// core, session, worker slots), installed with the recorder as the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/globals.h"
#include "jobs/job_slots.h"
#include "protocol/session_state.h"
#include "support/recorder.h"

namespace brisko::test {

// Makes a new empty folder under the system's temporary folder; removed by the
// fixture at the end of the test.
std::string make_temp_dir(const std::string& tag = "brisko");
void remove_tree(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

// Writes a complete parameter file (all 29 keys) into dir/etc/QuelvoCLI.cfg.
void write_default_cfg(const std::string& dir, const std::string& server = "127.0.0.1",
                       int port = 7950);

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& rel) const { return dir + "/" + rel; }

  std::string dir;
  std::unique_ptr<Globals> globals;
  std::unique_ptr<SessionState> session_state;
  std::unique_ptr<JobSlots> slots;
  Recorder rec;
  // The three above and the recorder as the window, installed for the test.
  Services parts;
};

}  // namespace brisko::test
