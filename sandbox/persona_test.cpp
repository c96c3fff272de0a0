/*
 * Checks generated personas and the folding of names into user names. The persona tests share one
 * constant clock, and each builds its own SeededRandom, so no test depends on the draws of
 * another. Success is judged by the shape and limits of the values, not by fixed names, so the
 * tables can grow without breaking it; the error texts are compared as text.
 */
#include "sandbox/persona.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace keld::sandbox {
namespace {

using ::testing::HasSubstr;

// 2025-03-01T12:00:00Z
const Time kNow{std::chrono::seconds(1740830400)};

// Counts whole years and takes one off when the birthday is still to come this year. At kNow,
// 2025-03-01, a birth date of 1990-03-01 gives 35 and 1990-03-02 gives 34. The fixed offsets need
// the form YYYY-MM-DD.
int AgeAt(const std::string& dob, Time now) {
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
  int y = std::stoi(dob.substr(0, 4));
  unsigned m = static_cast<unsigned>(std::stoi(dob.substr(5, 2)));
  unsigned d = static_cast<unsigned>(std::stoi(dob.substr(8, 2)));
  int age = static_cast<int>(today.year()) - y;
  if (std::chrono::month(m) > today.month() ||
      (std::chrono::month(m) == today.month() && std::chrono::day(d) > today.day())) {
    --age;
  }
  return age;
}

TEST(MakePersona, EveryCountryAndGenderGivesAWholePersona) {
  SeededRandom random(1);
  // The pluses on both sides of the dot refuse a persona whose first or last name folded to
  // nothing.
  const std::regex username(R"([a-z0-9]+\.[a-z0-9]+[0-9]{2})");
  const std::regex dob(R"(\d{4}-\d{2}-\d{2})");
  std::vector<std::string> countries = PersonaCountries();
  ASSERT_EQ(countries.size(), 17u);  // the codes keld's create help lists
  for (const std::string& country : countries) {
    for (const char* gender : {"male", "female"}) {
      SCOPED_TRACE(country + " " + gender);
      // Five rounds for each pair make 17 * 2 * 5 = 170 personas from one random stream.
      for (int round = 0; round < 5; ++round) {
        auto p = MakePersona(country, gender, kNow, random);
        ASSERT_TRUE(p.has_value()) << p.error().text();
        EXPECT_EQ(p->Country, country);
        EXPECT_EQ(p->Gender, gender);
        EXPECT_EQ(p->FullName, p->FirstName + " " + p->LastName);
        EXPECT_TRUE(std::regex_match(p->Username, username)) << p->Username;
        // Stops the test here, because AgeAt cuts at fixed positions and std::stoi throws on text
        // without a number.
        ASSERT_TRUE(std::regex_match(p->DateOfBirth, dob)) << p->DateOfBirth;
        int age = AgeAt(p->DateOfBirth, kNow);
        EXPECT_GE(age, 21) << p->DateOfBirth;
        EXPECT_LE(age, 60) << p->DateOfBirth;
        EXPECT_EQ(p->Phone.find('#'), std::string::npos) << p->Phone;
        EXPECT_EQ(p->Address.Formatted.find('{'), std::string::npos) << p->Address.Formatted;
        // Street, city and zip must appear unchanged, but in no fixed order, since countries write
        // addresses differently.
        EXPECT_THAT(p->Address.Formatted, HasSubstr(p->Address.Street));
        EXPECT_THAT(p->Address.Formatted, HasSubstr(p->Address.City));
        EXPECT_THAT(p->Address.Formatted, HasSubstr(p->Address.Zip));
        EXPECT_TRUE(std::any_of(p->Address.Street.begin(), p->Address.Street.end(),
                                [](char c) { return c >= '0' && c <= '9'; }))
            << "house number missing: " << p->Address.Street;
      }
    }
  }
}

TEST(MakePersona, GenderNamesComeFromTheirOwnList) {
  // The same draw for both genders must not give the same first names across many tries.
  SeededRandom random(2);
  std::set<std::string> male, female;
  for (int i = 0; i < 60; ++i) {
    male.insert(MakePersona("US", "male", kNow, random)->FirstName);
    female.insert(MakePersona("US", "female", kNow, random)->FirstName);
  }
  for (const std::string& name : male) {
    EXPECT_FALSE(female.contains(name)) << name;
  }
}

TEST(MakePersona, NormalisesCountryAndGender) {
  SeededRandom random(3);
  struct Case {
    const char* country;
    const char* gender;
    const char* want_country;
  };
  // The wanted country is the table's own code, so the alias "gb" must come back as "UK" and not
  // merely in upper case.
  for (const Case& c : {Case{"us", "MALE", "US"}, Case{"gb", "Female", "UK"},
                        Case{"", "male", "US"}, Case{"Jp", "female", "JP"}}) {
    auto p = MakePersona(c.country, c.gender, kNow, random);
    ASSERT_TRUE(p.has_value()) << c.country;
    EXPECT_EQ(p->Country, c.want_country);
  }
  std::set<std::string> genders;
  // Forty draws leave ample room for both genders to turn up when none is asked for.
  for (int i = 0; i < 40; ++i) {
    genders.insert(MakePersona("FR", "", kNow, random)->Gender);
  }
  EXPECT_EQ(genders, (std::set<std::string>{"female", "male"}));
}

TEST(MakePersona, RefusesWhatTheTablesDoNotCover) {
  SeededRandom random(4);
  auto country = MakePersona("XX", "male", kNow, random);
  ASSERT_FALSE(country.has_value());
  EXPECT_THAT(country.error().text(), HasSubstr("unsupported country \"XX\""));
  // Pins only the start of the supported list, so a country added at the end does not break the
  // test.
  EXPECT_THAT(country.error().text(), HasSubstr("US, UK, AU"));
  auto gender = MakePersona("US", "other", kNow, random);
  ASSERT_FALSE(gender.has_value());
  EXPECT_EQ(gender.error().text(), "unsupported gender \"other\" (supported: male, female)");
}

TEST(Slug, FoldsAccentsAndDropsTheRest) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Covers a letter that grows, "ß" to "ss", and a name with nothing to keep, which gives an empty
  // string.
  for (const Case& c :
       {Case{"Müller", "muller"}, Case{"Łukasz", "lukasz"}, Case{"Wiśniewski", "wisniewski"},
        Case{"de Jong", "dejong"}, Case{"Min-jun", "minjun"}, Case{"Straße", "strasse"},
        Case{"Chloé", "chloe"}, Case{"O'Brien 2", "obrien2"}, Case{"東京", ""}}) {
    EXPECT_EQ(Slug(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace keld::sandbox
