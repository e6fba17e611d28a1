/*
 * Defines command-registration functions with empty bodies, so calling them registers nothing.
 */
#include "commands.h"
namespace tool {
void AddImportFfprobeCommand(CLI::App&) {}
void AddFrameCommand(CLI::App&) {}
void AddPlotCommand(CLI::App&) {}
void AddRefreshCommand(CLI::App&) {}
}
