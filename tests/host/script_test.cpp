/*
 * Checks the line-based script language on two levels. The parser is fed single lines, and the
 * command, pin and value it returns are compared as text, with no module involved. The runner is
 * fed whole scripts through run(), which opens a new session on a probe module, captures the
 * printed text and turns a thrown Error into a string. That lets a test check both the failure and
 * what was printed before it. Pin values last only as long as one run() call, so no script sees
 * what an earlier one set.
 */
#include "host_test_support.h"

#include "semhost/error.h"
#include "semhost/script.h"

#include <gtest/gtest.h>

#include <sstream>

using semhost::ScriptCommand;
using semhost::ScriptLine;

namespace
{

using hosttest::probe;

TEST(ScriptLines, good_lines_split_into_command_pin_and_value)
{
    // The parser strips the quotes from a pin name but hands the value on as written, quotes and
    // escapes included. A # opens a comment only as the first character after any blanks; inside
    // the quoted value it is ordinary text. The trailing \r is what a file with Windows line ends
    // leaves on a line.
    const std::pair<const char*, ScriptLine> cases[] = {
        {"", {ScriptCommand::Nothing, "", ""}},
        {"   \t", {ScriptCommand::Nothing, "", ""}},
        {"# set a 1", {ScriptCommand::Nothing, "", ""}},
        {"  # indented comment", {ScriptCommand::Nothing, "", ""}},
        {"init", {ScriptCommand::Init, "", ""}},
        {"init\r", {ScriptCommand::Init, "", ""}},
        {"notify selector", {ScriptCommand::Notify, "selector", ""}},
        {"notify 3", {ScriptCommand::Notify, "3", ""}},
        {"notify \"Glide Time\"", {ScriptCommand::Notify, "Glide Time", ""}},
        {"set inputA 1.5", {ScriptCommand::Set, "inputA", "1.5"}},
        {"  set   inputA   -0  ", {ScriptCommand::Set, "inputA", "-0"}},
        {"set t \"two  words # not a comment\"", {ScriptCommand::Set, "t", "\"two  words # not a comment\""}},
        {"set \"Glide Time\" 2", {ScriptCommand::Set, "Glide Time", "2"}},
        {"set 7 hex:00ff", {ScriptCommand::Set, "7", "hex:00ff"}},
        {"setraw flag hex:05000000", {ScriptCommand::SetRaw, "flag", "hex:05000000"}},
        {"setraw flag hex:", {ScriptCommand::SetRaw, "flag", "hex:"}},
    };
    for (const auto& [text, expected] : cases)
    {
        const auto line = semhost::parseScriptLine(text);
        EXPECT_EQ(line.command, expected.command) << text;
        EXPECT_EQ(line.pin, expected.pin) << text;
        EXPECT_EQ(line.value, expected.value) << text;
    }
}

TEST(ScriptLines, bad_lines_are_errors)
{
    // The second string is a fragment of the message, not the whole of it. Commands are
    // case-sensitive, so SET is unknown, and a value made only of blanks counts as missing.
    const std::pair<const char*, const char*> cases[] = {
        {"frob x", "unknown command 'frob'"},
        {"SET a 1", "unknown command 'SET'"},
        {"set", "needs a pin"},
        {"set a", "needs a value"},
        {"set a   ", "needs a value"},
        {"notify", "needs a pin"},
        {"notify a b", "only a pin"},
        {"init now", "no arguments"},
        {"setraw a 01", "hex:"},
        {"setraw a hex:0", "odd number"},
        {"set \"a 1", "unterminated"},
        {"set \"a\"1 2", "followed by a space"},
        {"set \"\" 2", "empty pin name"},
    };
    for (const auto& [text, expected] : cases)
    {
        try
        {
            semhost::parseScriptLine(text);
            // Reached only when the parser returned without throwing. The failure is recorded and
            // the loop goes on to the remaining lines.
            ADD_FAILURE() << "accepted: " << text;
        }
        catch (const semhost::Error& error)
        {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos)
                << text << ": " << error.what();
        }
    }
}

// The error stays empty when the script ran to its end; the output is filled in either case.
struct ScriptRun
{
    std::string output;
    std::string error;
};

ScriptRun run(const char* identifier, const std::string& script, semhost::ScriptOptions options = {})
{
    // Opened outside the try block, so a session that cannot be made fails the test instead of
    // passing for a script error.
    semhost::GuiSession session(probe(), identifier);
    std::istringstream in(script);
    std::ostringstream out;
    ScriptRun result;
    try
    {
        semhost::runScript(session, in, out, options);
    }
    catch (const semhost::Error& error)
    {
        result.error = error.what();
    }
    // Read after the catch, so the lines printed before a failing one are kept.
    result.output = out.str();
    return result;
}

TEST(ScriptRunner, prints_one_sent_line_per_transmission_in_each_kinds_form)
{
    const auto result = run("ProbeGui", "# the probe sends a pin back when notified\n"
                                        "set number 0.1\n"
                                        "notify number\n"
                                        "set 0 nan\n"
                                        "notify 0\n"
                                        "\n"
                                        "set words \"a \\\"b\\\" \\u00e9\"\n"
                                        "notify words\n"
                                        "set data hex:00AB\n"
                                        "notify data\n"
                                        "set choice b\n"
                                        "notify choice\n"
                                        "init\n");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, "sent 0 number 0.1\n"
                             "sent 0 number nan\n"
                             "sent 1 words \"a \\\"b\\\" \xC3\xA9\"\n"
                             "sent 2 data hex:00ab\n"
                             "sent 3 choice 1\n"
                             "sent 99 - hex:01\n");
}

TEST(ScriptRunner, unlisted_pins_take_their_kind_from_the_literal)
{
    // Pins 5, 6 and 7 print as - and take their kind from the literal: quotes give text, 2.5 a
    // float, -3 an integer. With setraw the bytes go in as given: flag receives four bytes holding
    // 5 and prints true because they are not all zero.
    const auto result =
        run("ProbeGuiOld", "set 5 \"extra\"\nnotify 5\nset 6 2.5\nnotify 6\nset 7 -3\nnotify 7\n"
                           "setraw flag hex:05000000\nnotify flag\n");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, "sent 5 - \"extra\"\nsent 6 - 2.5\nsent 7 - -3\nsent 1 flag true\n");
}

TEST(ScriptRunner, pins_made_on_demand_take_the_described_kind)
{
    // Pins 10 and 12 both print under the shared name more, while 13 lies outside that range and
    // falls back to the kind of its literal. Pin 12 shows that an empty text still prints as a
    // text.
    const auto result =
        run("ProbeGuiOld", "set 10 \"word\"\nnotify 10\nset 12 \"\"\nnotify 12\nset 13 7\nnotify 13\n");
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output, "sent 10 more \"word\"\nsent 12 more \"\"\nsent 13 - 7\n");

    const auto wrongKind = run("ProbeGuiOld", "set 11 5\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(wrongKind.error.rfind("script line 1: text value '5' is not a JSON string", 0), 0u)
        << wrongKind.error;
    // Only indices: the one name stands for the whole range.
    const auto byName = run("ProbeGuiOld", "set more \"x\"\n");
    EXPECT_NE(byName.error.find("has no pin 'more'"), std::string::npos) << byName.error;

    const auto defaults = run("ProbeGuiOld", "notify 10\n", {true});
    EXPECT_EQ(defaults.output, "sent 10 more \"\"\n") << "--defaults sets none of them";
}

TEST(ScriptRunner, defaults_are_set_first_without_notifying)
{
    // The true switches the defaults on. Four notify lines give four output lines, so setting the
    // defaults sent nothing by itself.
    const auto result = run("ProbeGui", "notify number\nnotify words\nnotify data\nnotify choice\n", {true});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.output,
              "sent 0 number 1.5\nsent 1 words \"hi\"\nsent 2 data hex:00ff\nsent 3 choice 1\n");

    const auto plain = run("ProbeGui", "notify number\n");
    EXPECT_EQ(plain.output, "sent 0 number hex:\n"); // nothing set: the probe holds no bytes
}

TEST(ScriptRunner, stops_at_the_first_bad_line_and_names_it)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"set number 1\nnotify number\nset number abc\nnotify number\n",
         "script line 3: bad float value 'abc'", "sent 0 number 1\n"},
        {"set nope 1\n", "script line 1: module 'ProbeGui' has no pin 'nope'", ""},
        {"\n# fine\nset words plain\n", "script line 3: text value 'plain' is not a JSON string", ""},
        {"set 7 1\n", "script line 1: set of pin 7 answered -1", ""},
        {"notify 4\n", "script line 1: notify of pin 4 answered -1", ""},
        {"set choice c\n", "script line 1: bad list value 'c'", ""},
        {"set 9 maybe\n", "script line 1: value 'maybe' is neither", ""},
        {"notify -2\n", "script line 1: pin index -2 is negative", ""},
        {"init\nwhat\n", "script line 2: unknown command 'what'", "sent 99 - hex:01\n"},
    };
    for (const auto& [script, error, output] : cases)
    {
        const auto result = run("ProbeGui", script);
        EXPECT_EQ(result.error.rfind(error, 0), 0u) << script << "\n  gave: " << result.error;
        EXPECT_EQ(result.output, output) << script;
    }
}

TEST(ScriptRunner, transmission_lines_use_the_description)
{
    const auto& module = probe().module("ProbeGui");
    // The sign of a negative zero must survive printing. Pin 42 is not in the description, so its
    // name prints as - and its byte as hex.
    EXPECT_EQ(semhost::formatTransmission(module, {0, 0, semhost::floatBytes(-0.0f)}), "sent 0 number -0");
    EXPECT_EQ(semhost::formatTransmission(module, {42, 0, semhost::Bytes{9}}), "sent 42 - hex:09");
}

} // namespace
