/*
 * Tests the shell's command plumbing: read_command_arg decoding typed values from a call's JSON
 * args and naming failures, Responder sending one reply per call, and parse_accelerator splitting
 * "Modifier+Key" text into flags and a key. call_with fixes the command name to "set_thing", which
 * is why the expected error texts can be written out literally.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/accelerator.h"
#include "shell/shell.h"

namespace qlm::shell {
namespace {

using json = nlohmann::ordered_json;

CommandCall call_with(json args) { return CommandCall{"set_thing", std::move(args), nullptr, nullptr, nullptr}; }

TEST(ReadCommandArg, DecodesEachTypeAndNamesTheFailure) {
  // "dbf" is 4294967295, the largest uint32, and "big" is one past it; together with "neg" and
  // "half" they mark where uint32 decoding stops.
  auto call = call_with(json{{"text", "hé"},   {"flag", true},     {"whole", 1},
                             {"frac", 1.25},   {"dbf", 4294967295u}, {"neg", -1},
                             {"big", 4294967296u}, {"half", 12.5}, {"nothing", nullptr}});
  EXPECT_EQ(read_command_arg<std::string>(call, "text").value(), "hé");
  EXPECT_EQ(read_command_arg<bool>(call, "flag").value(), true);
  EXPECT_EQ(read_command_arg<double>(call, "whole").value(), 1.0);
  EXPECT_EQ(read_command_arg<double>(call, "frac").value(), 1.25);
  EXPECT_EQ(read_command_arg<std::uint32_t>(call, "dbf").value(), 4294967295u);
  // A JSON null and an absent key both give nullopt for an optional, yet a number still fails (see
  // the last check).
  EXPECT_EQ(read_command_arg<std::optional<std::string>>(call, "nothing").value(), std::nullopt);
  EXPECT_EQ(read_command_arg<std::optional<std::string>>(call, "absent").value(), std::nullopt);
  EXPECT_EQ(read_command_arg<std::optional<std::string>>(call, "text").value(), "hé");

  const std::string prefix = "invalid args `";
  // rfind with position 0 only tests that the message starts with the prefix, leaving the
  // decoder's own wording after the colon free.
  EXPECT_EQ(read_command_arg<std::uint32_t>(call, "neg").error().message.rfind(prefix + "neg` for command `set_thing`: ", 0), 0u);
  for (const char* key : {"neg", "big", "half", "text", "flag"}) {
    EXPECT_FALSE(read_command_arg<std::uint32_t>(call, key)) << key;
  }
  // double takes the integer 1 above, but not a string, null or bool.
  for (const char* key : {"text", "nothing", "flag"}) EXPECT_FALSE(read_command_arg<double>(call, key)) << key;
  for (const char* key : {"whole", "text", "nothing"}) EXPECT_FALSE(read_command_arg<bool>(call, key)) << key;
  for (const char* key : {"whole", "nothing", "flag"}) EXPECT_FALSE(read_command_arg<std::string>(call, key)) << key;
  EXPECT_FALSE(read_command_arg<std::optional<std::string>>(call, "whole"));
}

TEST(ReadCommandArg, MissingKeyAndBytePayloadHaveTheirOwnTexts) {
  EXPECT_EQ(read_command_arg<bool>(call_with(json::object()), "enabled").error().message,
            "invalid args `enabled` for command `set_thing`: command set_thing missing required key enabled");
  // Args held as a std::string rather than json count as a bytes payload, which has its own error
  // text.
  CommandCall bytes{"set_thing", std::string("\x01\x02"), nullptr, nullptr, nullptr};
  EXPECT_EQ(read_command_arg<bool>(bytes, "enabled").error().message,
            "invalid args `enabled` for command `set_thing`: command set_thing expected a value for key "
            "enabled but the IPC call used a bytes payload");
}

TEST(Responder, SendsExactlyOneReplyAndAnswersADroppedCall) {
  std::vector<base::Result<json>> sent;
  {
    Responder responder([&](const base::Result<json>& r) { sent.push_back(r); });
    EXPECT_TRUE(responder.reply(json(1)));
    // The second reply returns false and is never sent, so sent holds one entry.
    EXPECT_FALSE(responder.reply(json(2)));
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value(), json(1));
  { Responder dropped([&](const base::Result<json>& r) { sent.push_back(r); }); }
  // Destroying a Responder that never replied still sends exactly one result, an error.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1]);
}

TEST(ParseAccelerator, ReadsModifiersAndOneKey) {
  auto toggle = parse_accelerator("CmdOrCtrl+Shift+B");
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->ctrl);
  EXPECT_TRUE(toggle->shift);
  EXPECT_FALSE(toggle->alt);
  EXPECT_FALSE(toggle->super);
  EXPECT_EQ(toggle->key, "B");
  // The key comes back upper-cased, whatever case was written.
  EXPECT_EQ(parse_accelerator("alt+f5")->key, "F5");
  EXPECT_EQ(parse_accelerator("Super+Space")->key, "Space");
  // Refused: an empty key, an unknown modifier, a key before a modifier, an empty part, F25 (past
  // F24) and a two-letter key.
  for (const char* bad : {"", "Ctrl+", "Ctrl+Shift", "Ctrl+Hyper+B", "B+Ctrl", "Ctrl++B", "F25", "Ctrl+BB"}) {
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
  }
}

}  // namespace
}  // namespace qlm::shell
