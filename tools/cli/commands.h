// The commands of the tool: one function each, adding its subcommand, options and action.
#ifndef TAVREL_TOOLS_COMMANDS_H
#define TAVREL_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

namespace tool {

void AddDecodeCommand(CLI::App& app);
void AddEncodeCommand(CLI::App& app);
void AddImportFfprobeCommand(CLI::App& app);
void AddFrameCommand(CLI::App& app);
void AddPlotCommand(CLI::App& app);
void AddRefreshCommand(CLI::App& app);
void AddExtractCommand(CLI::App& app);
// inject and remove
void AddInjectCommands(CLI::App& app);
void AddAnalyzeCommand(CLI::App& app);
void AddStatsCommand(CLI::App& app);
void AddCompareCommand(CLI::App& app);
void AddReportCommand(CLI::App& app);
void AddInfoCommand(CLI::App& app);
void AddEditCommand(CLI::App& app);
void AddSyncCommand(CLI::App& app);
void AddRenderCommand(CLI::App& app);

}  // namespace tool

#endif  // TAVREL_TOOLS_COMMANDS_H
