// Shutdown requests go through the installed service.
#include "core/shutdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shutdown.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

class ShutdownTest : public ProgramFolderTest {};

TEST_F(ShutdownTest, ShutdownGoesThroughTheInstalledService) {
  const std::string notice = "Brisko Copia Remota. Pulse el botón cancelar para anular el cierre del equipo.";
  {
    FakeShutdownGuard guard;
    EXPECT_EQ(shutdown_computer(notice), 1);
    EXPECT_EQ(abort_shutdown(), 1);
    guard.fake.answer = 0;  // the system refuses
    EXPECT_EQ(shutdown_computer(notice), 0);
    EXPECT_EQ(guard.fake.calls, (std::vector<std::string>{"shutdown", "abort", "shutdown"}));
    EXPECT_EQ(guard.fake.messages, (std::vector<std::string>{notice, notice}));
  }
  // Without a service nothing happens, and the user is told.
  EXPECT_EQ(shutdown_computer(notice), 0);
  EXPECT_EQ(abort_shutdown(), 0);
  EXPECT_TRUE(rec.HasStatus("ERROR: No hay servicio de apagado del equipo.")) << rec.StatusText();
}

}  // namespace
}  // namespace brisko::test
