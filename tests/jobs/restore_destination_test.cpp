// What a restore writes into its destination, against a scripted server: a file
// that never reached its place is an error of the job however late its write
// failed; a folder swapped for a link while the job runs is never written through;
// a local original that changes while it serves as the basis never gives the
// restored file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/file_attributes.h"
#include "jobs/restore_fixture.h"
#include "jobs/restore_thread.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/recorder.h"

namespace brisko::test {
namespace {

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The restore's temporary files left in folder.
std::vector<std::string> temp_files_in(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (is_restore_temp_name(e.path().filename())) found.push_back(e.path());
  return found;
}

class RestoreDestinationTest : public ScriptedRestoreJobTest {
 protected:
  // A local original of content at a new path, dated in the past so that any later
  // write moves its modification time.
  std::string Original(const std::string& name, const std::string& content) {
    const std::string path = Path(name);
    mkdir(folder_of(path).c_str(), 0755);
    write_file(path, content);
    SetMtime(path, OLD_MTIME);
    return path;
  }
  static void SetMtime(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static constexpr time_t OLD_MTIME = 1000000000;
};

// The disk is full past 1 KiB; each body is smaller than stdio's buffer, so its
// write fails only when the file is flushed and closed; or the rename fails, or the
// folder cannot be made.
TEST_F(RestoreDestinationTest, AFileThatFailsWhenItIsClosedOrRenamedIsCountedAsAnError) {
  constexpr rlim_t FULL_AT = 1024;
  const std::string small(3000, 's');
  const std::string delta_basis = Original("basis-differs", std::string(64, 'L'));
  const std::string same_basis = Original("basis-same", small);
  const std::string held = "/brisko-nowhere/held/file";
  mkdir(Path("out/brisko-nowhere").c_str(), 0755);
  mkdir(Out("/brisko-nowhere/held").c_str(), 0755);
  mkdir(Out(held).c_str(), 0755);
  write_file(Out(held) + "/inside", "a folder with content holds the file's place");
  const std::string unmade = "/brisko-nowhere/plain/file";
  write_file(Out("/brisko-nowhere/plain"), "a file holds the place of the file's folder");
  const std::vector<std::string> three = {"/brisko-nowhere/full/a", "/brisko-nowhere/full/b", "/brisko-nowhere/full/c"};
  struct Case {
    const char* name;
    std::vector<RestoreItem> items;
    Script serve;                    // after the listing
    std::vector<std::string> paths;  // of the entries that fail
    bool full;
    const char* line = "[Error al escribir el fichero '";
  } cases[] = {
      {"three small files received whole",
       {file_item(three[0], 1), file_item(three[1], 2), file_item(three[2], 3)},
       [&](PeerSession& ps) {
         for (uint64_t id : {3, 2, 1}) Whole(ps, id, small);
       },
       three, true},
      {"a small file rebuilt from a delta",
       {file_item(delta_basis, 4)},
       [&](PeerSession& ps) {
         uint8_t go = 0;
         Bytes sig;
         DeltaRequest(ps, 4, 64, &go, &sig);
         ps.Answer(REPLY_OK);
         ASSERT_TRUE(ps.SendCompressed(bytes_of(copying_delta(40))));
         ps.Answer(REPLY_OK);
       },
       {delta_basis}, true},
      {"the local copy of an identical original",
       {file_item(same_basis, 5)},
       [&](PeerSession& ps) {
         uint8_t go = 0;
         Bytes sig;
         DeltaRequest(ps, 5, static_cast<uint32_t>(small.size()), &go, &sig);
         ps.Answer(REPLY_IDENTICAL);
         ps.Answer(REPLY_OK);
       },
       {same_basis}, true},
      {"a file whose place a folder holds", {file_item(held, 6)},
       [&](PeerSession& ps) { Whole(ps, 6, "x"); }, {held}, false},
      {"a file whose folder cannot be made", {file_item(unmade, 7)}, [](PeerSession&) {}, {unmade}, false,
       "[Error al crear el directorio de '"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec.Clear();
    rec.QueueOverwrite(OverwriteAnswer::YesToAll);
    {
      std::optional<FileSizeLimit> full;
      if (k.full) full.emplace(FULL_AT);
      Restore([&](PeerSession& ps) {
        List(ps, k.items);
        k.serve(ps);
        Logout(ps);
      });
    }
    for (const std::string& p : k.paths) {
      EXPECT_TRUE(rec.HasStatus(k.line + Out(p) + "'")) << p << "\n" << rec.StatusText();
      if (k.full) {
        EXPECT_NE(access(Out(p).c_str(), F_OK), 0) << p;
      }
      EXPECT_TRUE(temp_files_in(folder_of(Out(p))).empty());
    }
    EXPECT_TRUE(rec.HasStatus("Ficheros con errores de lectura o escritura: " + std::to_string(k.paths.size()) + "."))
        << rec.StatusText();
    EXPECT_FALSE(rec.HasStatus("REINTENTANDO")) << "another attempt would meet the same disk";
    EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
  }
}

// Between the job's look at the destination's folders and its write, the folder
// that receives the file becomes a link to a folder outside the destination.
TEST_F(RestoreDestinationTest, AFolderSwappedForALinkDuringTheRestoreIsNeverWrittenThrough) {
  auto whole = [](PeerSession& ps) {
    ASSERT_TRUE(ps.SendCompressed(bytes_of("stored")));
    ps.Answer(REPLY_OK);
  };
  struct Case {
    const char* name;
    bool local;     // a local original stands at the entry's path: a delta restore
    uint32_t mode;  // of the job
    // The server's answer once it has the request (and the signature of a delta).
    std::function<void(PeerSession&)> answer;
  } cases[] = {
      {"a file received whole", false, RESTORE_BACKUP, whole},
      {"a chosen file received whole", false, RESTORE_FILES, whole},
      {"a file rebuilt from a delta", true, RESTORE_BACKUP,
       [](PeerSession& ps) {
         ps.Answer(REPLY_OK);
         ASSERT_TRUE(ps.SendCompressed(bytes_of(copying_delta(2))));
         ps.Answer(REPLY_OK);
       }},
      {"the local copy of an identical original", true, RESTORE_BACKUP,
       [](PeerSession& ps) {
         ps.Answer(REPLY_IDENTICAL);
         ps.Answer(REPLY_OK);
       }},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rec.Clear();
    const std::string tag = std::to_string(++n);
    const std::string outside = Path("outside" + tag);
    mkdir(outside.c_str(), 0755);
    const std::string path =
        k.local ? Original("originals" + tag + "/f", std::string(64, 'L')) : "/brisko-nowhere/swap" + tag + "/d/f";
    const std::string folder = folder_of(Out(path));
    auto swap = [&] {
      ASSERT_EQ(rename(folder.c_str(), (folder + ".moved").c_str()), 0);
      ASSERT_EQ(symlink(outside.c_str(), folder.c_str()), 0);
    };
    // The folder's own entry, made first, gets its mode once the job's files are in.
    RestoreItem folder_entry = file_item(folder_of(path) + "/", 1);
    folder_entry.Attributes = ATTR_POSIX_PRESENT | (0700u << 16) | ATTR_DIRECTORY;
    RestoreJob job = Job(k.mode);
    job.Files = {RestoreFileChoice{path, 1, 20261212101500ull, 1 << 20, 0x20, 0}};
    Restore(
        [&](PeerSession& ps) {
          if (k.mode != RESTORE_FILES) List(ps, {file_item(path, 1), folder_entry});
          auto f = ps.ReadFrame();
          ASSERT_TRUE(f && f->command == (k.local ? 50 : 51));
          swap();
          ps.Answer(REPLY_OK);
          if (k.local) {
            uint8_t go = 0;
            Bytes sig;
            TakeSignature(ps, &go, &sig);
          }
          k.answer(ps);
          Logout(ps);
        },
        job);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(outside, ec)) << "written through the link\n" << rec.StatusText();
    EXPECT_EQ(mode_of(outside), 0755u) << "the folder's mode went through the link";
    EXPECT_TRUE(rec.HasStatus("Ficheros con errores de lectura o escritura: 1.")) << rec.StatusText();
    EXPECT_TRUE(temp_files_in(folder + ".moved").empty());
    EXPECT_TRUE(rec.HasStatus("<<< RESTAURACION DE ARCHIVOS CONCLUIDA"));
  }
}

// While the server works on the signature, the original changes in a way its size
// does not show; the entry is then restored whole.
TEST_F(RestoreDestinationTest, AnOriginalThatChangesDuringADeltaRestoreIsRestoredWholeInstead) {
  const std::string original(64, 'L'), other(64, 'M');
  struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
  } changes[] = {
      {"overwritten in place with as many bytes", [&](const std::string& p) { write_file(p, other); }},
      {"overwritten and its modification time put back",
       [&](const std::string& p) {
         struct stat was;
         ASSERT_EQ(stat(p.c_str(), &was), 0);
         // Until the change time moves on from the original's.
         EXPECT_TRUE(eventually([&] {
           write_file(p, other);
           SetMtime(p, OLD_MTIME);
           struct stat now;
           return stat(p.c_str(), &now) == 0 && (now.st_ctim.tv_sec != was.st_ctim.tv_sec ||
                                                  now.st_ctim.tv_nsec != was.st_ctim.tv_nsec);
         }));
       }},
      {"replaced by another file of its size and modification time",
       [&](const std::string& p) {
         write_file(p + ".new", other);
         SetMtime(p + ".new", OLD_MTIME);
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }},
  };
  struct Verdict {
    const char* name;
    std::function<void(PeerSession&)> answer;
  } verdicts[] = {
      {"identical", [](PeerSession& ps) { ps.Answer(REPLY_IDENTICAL); }},
      {"differs",
       [](PeerSession& ps) {
         ps.Answer(REPLY_OK);
         ASSERT_TRUE(ps.SendCompressed(bytes_of(copying_delta(1))));
       }},
  };
  int n = 0;
  for (const Change& c : changes) {
    for (const Verdict& v : verdicts) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      rec.Clear();
      const std::string path = Original("changing" + std::to_string(++n), original);
      Restore([&](PeerSession& ps) {
        List(ps, {file_item(path, 5)});
        uint8_t go = 0;
        Bytes sig;
        DeltaRequest(ps, 5, 64, &go, &sig);
        c.apply(path);
        v.answer(ps);
        ps.Answer(REPLY_OK);
        Whole(ps, 5, "the stored version");
        Logout(ps);
      });
      EXPECT_TRUE(rec.HasStatus("[El fichero local ha sido modificado]")) << rec.StatusText();
      EXPECT_TRUE(rec.HasStatus("Restauración completa"));
      EXPECT_EQ(read_file(Out(path)), "the stored version");
      EXPECT_EQ(read_file(path), other);
      EXPECT_TRUE(temp_files_in(folder_of(Out(path))).empty());
    }
  }
}

}  // namespace
}  // namespace brisko::test
