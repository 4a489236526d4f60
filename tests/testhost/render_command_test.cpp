// ostrel-host render's command line, where it reads the table of image kinds
// (testhost/images/image.h): the --output option's help and its refusal of
// a name list every kind, so that a kind added to the table is offered and
// named without another edit.
#include <gtest/gtest.h>

#include <string>

#include <CLI.hpp>

#include "testhost/commands/commands.h"
#include "testhost/images/image.h"

namespace testhost {
namespace {

TEST(RenderCommand, OutputHelpAndRefusalNameEveryKindOfImage) {
    CLI::App program;
    addRenderCommand(program);
    CLI::App *render = program.get_subcommand("render");
    const std::string help = render->get_option("--output")->get_description();
    std::string refusal;
    try {
        program.parse("render --output result.jpg", false);
    } catch (const CLI::ParseError &error) {
        refusal = error.what();
    }
    ASSERT_NE(refusal, "") << "a name of no kind is taken";
    EXPECT_NE(refusal.find("result.jpg"), std::string::npos) << refusal;
    for (const ImageFileKind &kind : imageFileKinds()) {
        EXPECT_NE(help.find(std::string(kind.extension) + " (" + kind.keeps + ")"), std::string::npos)
            << kind.extension << " is not in the help: " << help;
        EXPECT_NE(refusal.find(kind.extension), std::string::npos)
            << kind.extension << " is not in the refusal: " << refusal;
    }
}

}  // namespace
}  // namespace testhost
