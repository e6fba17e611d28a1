// tavrel: the command line, one registration per command, and the exit status of a run.
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <system_error>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"

namespace {

int Fail(int status, const std::string& what) {
    // Every message ends up on one line: CLI11 adds a hint line, some library messages span lines.
    std::cerr << "tavrel: error: " << tool::OneLine(what) << "\n";
    return status;
}

// 0 success; 1 the work failed (bad input, a refused frame, a write error); 2 a usage error.
int Run(CLI::App& app, int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-') {
        std::string known;
        for (const CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) {
            if (c->get_name() == argv[1]) {
                known.clear();
                break;
            }
            known += (known.empty() ? "" : ", ") + c->get_name();
        }
        if (!known.empty()) {
            return Fail(
                2, std::string("unknown command \"") + argv[1] + "\" (commands: " + known + ")");
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return Fail(2, std::string(e.what()) + " (see tavrel --help)");
    } catch (const tool::BrokenPipe&) {
        return 1;
    } catch (const tool::UsageError& e) {
        return Fail(2, e.what());
    } catch (const tool::Error& e) {
        return Fail(1, e.what());
    } catch (const nlohmann::json::exception& e) {
        return Fail(1, "invalid JSON input: " + tool::JsonErrorText(e.what()));
    } catch (const std::bad_alloc&) {
        return Fail(1, "out of memory");
    } catch (const std::system_error& e) {
        return Fail(1, e.code().message());
    } catch (const std::exception&) {
        // The text of a library exception ("stol", "basic_string::substr") says nothing to a
        // user; every failure the tool expects is an Error with its own message.
        return Fail(1, "unexpected failure (an internal error; please report the command)");
    } catch (...) {
        return Fail(1, "unexpected failure");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that closes the pipe early ends the run through the failed write, with status 1.
    std::signal(SIGPIPE, SIG_IGN);
    // An interrupted run removes its unfinished outputs and exits with 128 + the signal.
    tool::InstallSignalCleanup();
    CLI::App app{
        "tavrel: decode and encode CUVA dynamic metadata, run frames through the HDR library and "
        "plot the register block it fills; read, write and measure the metadata of video clips"};
    app.name("tavrel");
    app.set_version_flag("--version", "tavrel " TAVREL_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    tool::AddDecodeCommand(app);
    tool::AddEncodeCommand(app);
    tool::AddImportFfprobeCommand(app);
    tool::AddFrameCommand(app);
    tool::AddPlotCommand(app);
    tool::AddAnalyzeCommand(app);
    tool::AddRefreshCommand(app);
    tool::AddExtractCommand(app);
    tool::AddInjectCommands(app);
    tool::AddStatsCommand(app);
    tool::AddCompareCommand(app);
    tool::AddReportCommand(app);
    tool::AddInfoCommand(app);
    tool::AddEditCommand(app);
    tool::AddSyncCommand(app);
    tool::AddRenderCommand(app);
    try {
        return Run(app, argc, argv);
    } catch (...) {
        // Only the error output itself can fail here.
        return 1;
    }
}
