#include "cli/commands.h"
namespace tool {
void AddReportCommand(CLI::App&) {}
}  // namespace tool
