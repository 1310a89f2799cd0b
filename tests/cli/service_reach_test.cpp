#include "cli_support.h"
#include "service/server/coefficient_server.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using namespace testing;

const std::vector<std::string> sampleRun = {"compute", sample,        "-q", "--low-pass",
                                            "360",     "--high-pass", "9"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// With no address the built-in service answers in-process; its report must be the one a real
// service on loopback gives, to the byte.
TEST(ServiceReach, BuiltInServiceGivesTheReportOfTheServiceOverHttp) {
    const auto service = EmbeddedService::start(2.0);
    ASSERT_NE(service, nullptr);
    const ProgramResult builtIn = ventrix(sampleRun);
    const ProgramResult overHttp = ventrix(with(sampleRun, {"--service", service->url()}));
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    ASSERT_EQ(overHttp.exitCode, 0) << overHttp.err;
    EXPECT_NE(builtIn.out.find("Gaus:"), std::string::npos);
    EXPECT_EQ(builtIn.out, overHttp.out);
}

// A program installed without its HTTP client module still computes with the built-in
// service and applies; only a run that asks a service at an address needs the module, and it
// says so before reading anything.
TEST(ServiceReach, MissingHttpClientFailsOnlyRunsThatUseAnAddress) {
    const TempFile folder("", "unused");
    const std::filesystem::path bin = folder.dir() / "bin";
    std::filesystem::create_directory(bin);
    const std::string alone = (bin / "ventrix").string();
    std::filesystem::copy_file(cli, alone);
    const auto run = [&](std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), alone);
        env.push_back("XDG_CONFIG_HOME=" + folder.dir().string());
        return runProgram(args, env, {"VENTRIX_SERVICE_ADDRESS", "XDG_CONFIG_HOME"});
    };

    const ProgramResult builtIn = run(sampleRun);
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    EXPECT_EQ(builtIn.out, ventrix(sampleRun).out);

    const std::string address = "http://127.0.0.1:1/coefficients";
    const std::string missing = "the HTTP client module " +
                                (folder.dir() / "lib/ventrix/modules/ventrix-client.so").string() +
                                " is not installed";
    for (const auto& args : {with(sampleRun, {"--service", address}), sampleRun}) {
        const ProgramResult asked = run(args, {std::string("VENTRIX_SERVICE_ADDRESS=") + address});
        EXPECT_EQ(asked.exitCode, 1);
        EXPECT_NE(
            asked.err.find("cannot reach the coefficient service at " + address + ": " + missing),
            std::string::npos)
            << asked.err;
        EXPECT_EQ(asked.out, "");
    }

    // apply asks no service: an address in the environment does not stop it.
    const TempFile coefficients(builtIn.out, "coefficients.txt");
    const std::string applied = (folder.dir() / "applied.xyz").string();
    const ProgramResult apply =
        run({"apply", sample, "--coefficients", coefficients.path(), "-o", applied},
            {std::string("VENTRIX_SERVICE_ADDRESS=") + address});
    EXPECT_EQ(apply.exitCode, 0) << apply.err;
    EXPECT_TRUE(std::filesystem::exists(applied));
}

} // namespace
} // namespace ventrix
