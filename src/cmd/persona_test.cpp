/*
 * Checks the choice made from the two persona switches and the exact text of both persona layouts.
 * The choice is tested with a table of command lines. The layout tests share a fixture that
 * catches standard output and error in strings and puts the colour profile back afterwards. Each
 * layout test sets the colour mode it needs before it renders, because the expected strings
 * include the escape codes.
 */
#include "cmd/persona.h"

#include <gtest/gtest.h>

#include "output/color.h"
#include "output/stream.h"
#include "style/color.h"

namespace keld::cmd {
namespace {

TEST(ChoosePersona, EveryCombinationOfTheTwoOptions) {
  // One command line with what the parser would report for it and the choice expected from that.
  struct Case {
    const char* line;  // the command line the values come from
    bool persona_given, persona, no_persona_given, no_persona;
    PersonaChoice want;
  };
  // A switch that is not given has the value false. In "--persona --no-persona=false" the result
  // is wanted = true && !false = true, so giving the negative switch does not by itself turn the
  // persona off.
  const Case cases[] = {
      {"(neither)", false, false, false, false, {false, false}},
      {"--persona", true, true, false, false, {true, true}},
      {"--no-persona", false, false, true, true, {false, true}},
      {"--persona --no-persona", true, true, true, true, {false, true}},
      {"--persona=false", true, false, false, false, {false, true}},
      {"--no-persona=false", false, false, true, false, {false, true}},
      {"--persona --no-persona=false", true, true, true, false, {true, true}},
      {"--persona=false --no-persona", true, false, true, true, {false, true}},
  };
  for (const auto& c : cases) {
    PersonaChoice got = ChoosePersona(c.persona_given, c.persona, c.no_persona_given, c.no_persona);
    // EXPECT lets the loop go on after a mismatch, and the streamed command line names the failing
    // row.
    EXPECT_EQ(got.wanted, c.want.wanted) << c.line;
    EXPECT_EQ(got.explicitly, c.want.explicitly) << c.line;
  }
}

// Street and Formatted differ on purpose of the check: the address row must show "London", the
// formatted one.
api::Persona Ada() {
  api::Persona p;
  p.FirstName = "Ada";  // first and last names are for JSON only
  p.LastName = "Lovelace";
  p.FullName = "Ada Lovelace";
  p.Username = "ada";
  p.Gender = "female";
  p.Country = "UK";
  p.DateOfBirth = "1815-12-10";
  p.Phone = "+44";
  p.Address.Street = "12 St James's Square";
  p.Address.Formatted = "London";
  return p;
}

// Colour settings and output streams are shared by the whole process, so the fixture sets them up
// and undoes them around each test.
class PersonaRender : public ::testing::Test {
 protected:
  void SetUp() override {
    output::SetStreams(&out_, &err_);
    saved_ = style::ColorProfile();
  }
  void TearDown() override {
    // The two string streams die with the fixture, so the output layer must not keep their
    // addresses.
    output::SetStreams(nullptr, nullptr);
    output::SetColorForTesting(false);
    style::SetColorProfile(saved_);
  }
  output::StringStream out_, err_;
  style::Profile saved_ = style::Profile::kNone;
};

TEST_F(PersonaRender, PlainHasSevenRowsWithTheNameInCyan) {
  output::SetColorForTesting(true);
  renderPersonaPlain(Ada());
  const std::string dim = "\x1b[2m", undim = "\x1b[22m";
  // Labels are padded to 12 columns inside the dim codes, then two plain spaces follow: "Name"
  // takes 8 spaces of padding, "Username" takes 4.
  EXPECT_EQ(out_.text(),
            "\x1b[1mPersona\x1b[22m\n"
            "\n"
            "  " +
                dim + "Name        " + undim + "  \x1b[36mAda Lovelace\x1b[0m\n" + "  " + dim +
                "Username    " + undim + "  ada\n" + "  " + dim + "Gender      " + undim +
                "  female\n" + "  " + dim + "Country     " + undim + "  UK\n" + "  " + dim +
                "Born        " + undim + "  1815-12-10\n" + "  " + dim + "Phone       " + undim +
                "  +44\n" + "  " + dim + "Address     " + undim + "  London\n");
  EXPECT_EQ(err_.text(), "");
}

TEST_F(PersonaRender, EmptyFieldsStillGetTheirRows) {
  output::SetColorForTesting(false);
  renderPersonaPlain(api::Persona{});
  EXPECT_EQ(out_.text(),
            "Persona\n\n  Name          \n  Username      \n  Gender        \n  Country       \n"
            "  Born          \n  Phone         \n  Address       \n");

  style::SetColorProfile(style::Profile::kNone);
  // The styled block has no line break after its last row, unlike the plain output above; callers
  // add their own after the card.
  EXPECT_EQ(renderPersonaTUI(api::Persona{}),
            "  Name          \n  Username      \n  Gender        \n  Country       \n"
            "  Born          \n  Phone         \n  Address       ");
}

TEST_F(PersonaRender, StyledBlockHighlightsOnlyTheName) {
  style::SetColorProfile(style::Profile::kNone);
  EXPECT_EQ(renderPersonaTUI(Ada()),
            "  Name          Ada Lovelace\n"
            "  Username      ada\n"
            "  Gender        female\n"
            "  Country       UK\n"
            "  Born          1815-12-10\n"
            "  Phone         +44\n"
            "  Address       London");

  // In true colour the accent is written as decimal parts: 8b, 5c and f6 become 139, 92 and 246.
  style::SetColorProfile(style::Profile::kTrueColor);
  std::string styled = renderPersonaTUI(Ada());
  // The accent colour #8b5cf6 wraps the name; the other values follow their labels bare.
  EXPECT_NE(styled.find("\x1b[38;2;139;92;246mAda Lovelace\x1b[0m"), std::string::npos) << styled;
  for (const char* value : {"ada\n", "female\n", "UK\n", "1815-12-10\n", "+44\n"}) {
    // The reset code that ends the label must be followed directly by the value; any styling of
    // the value would put another code between them.
    EXPECT_NE(styled.find(std::string("\x1b[0m") + value), std::string::npos) << value;
  }
  // The last 10 characters are the 4 of the reset code and the 6 of "London", which also shows
  // that no line break follows.
  EXPECT_EQ(styled.substr(styled.size() - 10), "\x1b[0mLondon");
}

}  // namespace
}  // namespace keld::cmd
