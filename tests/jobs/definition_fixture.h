#pragma once
// A program folder with one definition ("Docs", id 3) and the client set up for
// sessions with a scripted server on loopback; the test points it at its peer.
#include <sys/stat.h>

#include <memory>

#include "core/bdef.h"
#include "support/fixture.h"
#include "support/loopback_settings.h"

namespace brisko::test {

class DefinitionTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    use_loopback_settings();
    use_stored_keys();
    mkdir(Path("etc").c_str(), 0755);
    mkdir(Path("etc/bdef").c_str(), 0755);
    auto& v = globals->views;
    def = std::make_unique<TBRDef>(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
    ASSERT_TRUE(def->Create("Docs", 3, 1));
  }

  std::unique_ptr<TBRDef> def;
};

}  // namespace brisko::test
