// tavrel: the command line, one registration per command, and the exit status of a run.
#include <iostream>

#include "base/common.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "tavrel: decode and encode CUVA dynamic metadata, run frames through the HDR library and "
        "plot the register block it fills"};
    app.name("tavrel");
    app.require_subcommand(1);
    tool::AddDecodeCommand(app);
    tool::AddEncodeCommand(app);
    tool::AddImportFfprobeCommand(app);
    tool::AddFrameCommand(app);
    tool::AddPlotCommand(app);
    tool::AddRefreshCommand(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    } catch (const tool::Error& e) {
        std::cerr << "tavrel: error: " << e.what() << "\n";
        return 1;
    } catch (const nlohmann::json::exception& e) {
        std::cerr << "tavrel: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
