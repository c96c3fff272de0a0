/*
 * Makes up a person for a country: name, username, birth date, postal address and phone number.
 * MakePersona finds the country's table and settles the gender, then draws each part from the
 * caller's Random; the current time matters only for the birth date. A table holds both plain
 * values and templates, which ReplaceAll and Digits fill in. Slug turns accented names into plain
 * ASCII for the username. No state is kept between calls.
 */
#include "sandbox/persona.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

#include "text/strings.h"
#include "text/utf8.h"

namespace keld::sandbox {
namespace {

// Kept as one unit so that a drawn city comes with its own state and code. zip is text because
// "00184" would lose its zeros as a number and "SW1A 1AA" has letters.
struct City {
  std::string_view name, state, zip;
};

// One country's table. Phone formats draw a digit for every '#'; address formats fill {n}
// (house number), {street}, {city}, {state} and {zip}.
struct CountryTable {
  // Must be upper case and unique, as MakePersona compares it with the upper-cased argument.
  // Adding a country also means raising the size of kTables, which is written out there.
  std::string_view code;
  // Fill every slot: std::array accepts a shorter list and leaves the rest as empty views, which
  // Pick would then draw as blank names.
  std::array<std::string_view, 3> male, female;
  std::array<std::string_view, 4> last;
  std::array<std::string_view, 3> streets;
  std::array<City, 3> cities;
  // House number and street have to stand before the first comma, because MakePersona cuts the
  // street line there.
  std::string_view address;
  std::string_view phone;
};

// Small and fictional on purpose: enough variety to look real in a demo.
constexpr std::array<CountryTable, 17> kTables{{
    {"US",
     {"James", "Michael", "Robert"},
     {"Mary", "Jennifer", "Linda"},
     {"Smith", "Johnson", "Williams", "Brown"},
     {"Oak Street", "Maple Avenue", "Cedar Lane"},
     {{{"Springfield", "IL", "62704"}, {"Austin", "TX", "78701"}, {"Portland", "OR", "97205"}}},
     "{n} {street}, {city}, {state} {zip}",
     "+1 (###) 555-01##"},
    {"UK",
     {"Oliver", "George", "Harry"},
     {"Amelia", "Olivia", "Isla"},
     {"Taylor", "Davies", "Evans", "Wilson"},
     {"High Street", "Station Road", "Church Lane"},
     {{{"London", "England", "SW1A 1AA"},
       {"Manchester", "England", "M1 1AE"},
       {"Edinburgh", "Scotland", "EH1 1YZ"}}},
     "{n} {street}, {city} {zip}",
     "+44 7700 900###"},
    {"AU",
     {"Jack", "William", "Noah"},
     {"Charlotte", "Ruby", "Mia"},
     {"Jones", "Martin", "Anderson", "Thompson"},
     {"George Street", "Collins Street", "Queen Street"},
     {{{"Sydney", "NSW", "2000"}, {"Melbourne", "VIC", "3000"}, {"Brisbane", "QLD", "4000"}}},
     "{n} {street}, {city} {state} {zip}",
     "+61 491 570 ###"},
    {"CA",
     {"Liam", "Lucas", "Benjamin"},
     {"Emma", "Chloe", "Sophie"},
     {"Tremblay", "Roy", "Campbell", "MacDonald"},
     {"Yonge Street", "Rue Sainte-Catherine", "Granville Street"},
     {{{"Toronto", "ON", "M5H 2N2"},
       {"Montreal", "QC", "H3B 1A7"},
       {"Vancouver", "BC", "V6C 1T2"}}},
     "{n} {street}, {city}, {state} {zip}",
     "+1 (###) 555-01##"},
    {"DE",
     {"Lukas", "Jonas", "Maximilian"},
     {"Sophie", "Marie", "Hannah"},
     {"Müller", "Schmidt", "Schneider", "Fischer"},
     {"Hauptstraße", "Gartenweg", "Schillerstraße"},
     {{{"Berlin", "Berlin", "10115"},
       {"München", "Bayern", "80331"},
       {"Hamburg", "Hamburg", "20095"}}},
     "{street} {n}, {zip} {city}",
     "+49 151 ########"},
    {"FR",
     {"Louis", "Gabriel", "Hugo"},
     {"Léa", "Chloé", "Manon"},
     {"Martin", "Bernard", "Dubois", "Lefèvre"},
     {"rue de la Paix", "avenue Victor Hugo", "boulevard Voltaire"},
     {{{"Paris", "Île-de-France", "75002"},
       {"Lyon", "Auvergne-Rhône-Alpes", "69002"},
       {"Marseille", "Provence-Alpes-Côte d'Azur", "13001"}}},
     "{n} {street}, {zip} {city}",
     "+33 6 ## ## ## ##"},
    {"JP",
     {"Haruto", "Sota", "Ren"},
     {"Yui", "Hina", "Sakura"},
     {"Sato", "Suzuki", "Takahashi", "Tanaka"},
     {"Marunouchi", "Shibuya", "Umeda"},
     {{{"Chiyoda-ku", "Tokyo", "100-0005"},
       {"Shibuya-ku", "Tokyo", "150-0002"},
       {"Kita-ku", "Osaka", "530-0001"}}},
     "{street} {n}-2-3, {city}, {state} {zip}",
     "+81 90-####-####"},
    {"BR",
     {"João", "Pedro", "Lucas"},
     {"Maria", "Ana", "Juliana"},
     {"Silva", "Santos", "Oliveira", "Souza"},
     {"Rua das Flores", "Avenida Paulista", "Rua Augusta"},
     {{{"São Paulo", "SP", "01310-100"},
       {"Rio de Janeiro", "RJ", "20040-002"},
       {"Belo Horizonte", "MG", "30130-010"}}},
     "{street} {n}, {city} - {state}, {zip}",
     "+55 11 9####-####"},
    {"IN",
     {"Aarav", "Vivaan", "Arjun"},
     {"Ananya", "Diya", "Priya"},
     {"Sharma", "Patel", "Gupta", "Reddy"},
     {"MG Road", "Park Street", "Linking Road"},
     {{{"Bengaluru", "Karnataka", "560001"},
       {"Kolkata", "West Bengal", "700016"},
       {"Mumbai", "Maharashtra", "400050"}}},
     "{n} {street}, {city}, {state} {zip}",
     "+91 98### #####"},
    {"ES",
     {"Hugo", "Martín", "José"},
     {"Lucía", "Sofía", "Paula"},
     {"García", "Fernández", "López", "Martínez"},
     {"Calle Mayor", "Gran Vía", "Calle de Alcalá"},
     {{{"Madrid", "Madrid", "28013"},
       {"Barcelona", "Cataluña", "08002"},
       {"Sevilla", "Andalucía", "41004"}}},
     "{street} {n}, {zip} {city}",
     "+34 6## ### ###"},
    {"IT",
     {"Leonardo", "Francesco", "Alessandro"},
     {"Giulia", "Aurora", "Alice"},
     {"Rossi", "Russo", "Ferrari", "Esposito"},
     {"Via Roma", "Via Garibaldi", "Corso Italia"},
     {{{"Roma", "RM", "00184"}, {"Milano", "MI", "20121"}, {"Napoli", "NA", "80133"}}},
     "{street} {n}, {zip} {city} {state}",
     "+39 3## ### ####"},
    {"NL",
     {"Daan", "Sem", "Lucas"},
     {"Emma", "Julia", "Tess"},
     {"de Jong", "Jansen", "de Vries", "Bakker"},
     {"Kalverstraat", "Herengracht", "Oudegracht"},
     {{{"Amsterdam", "Noord-Holland", "1012 NX"},
       {"Utrecht", "Utrecht", "3511 AB"},
       {"Rotterdam", "Zuid-Holland", "3011 AD"}}},
     "{street} {n}, {zip} {city}",
     "+31 6 ########"},
    {"KR",
     {"Min-jun", "Seo-jun", "Do-yun"},
     {"Seo-yeon", "Ji-woo", "Ha-eun"},
     {"Kim", "Lee", "Park", "Choi"},
     {"Sejong-daero", "Teheran-ro", "Haeundae-ro"},
     {{{"Jung-gu", "Seoul", "04524"},
       {"Gangnam-gu", "Seoul", "06236"},
       {"Haeundae-gu", "Busan", "48094"}}},
     "{n} {street}, {city}, {state} {zip}",
     "+82 10-####-####"},
    {"MX",
     {"Santiago", "Mateo", "Diego"},
     {"Valentina", "Regina", "Camila"},
     {"Hernández", "García", "Martínez", "López"},
     {"Avenida Reforma", "Calle Madero", "Avenida Juárez"},
     {{{"Ciudad de México", "CDMX", "06600"},
       {"Guadalajara", "JAL", "44100"},
       {"Monterrey", "NL", "64000"}}},
     "{street} {n}, {city}, {state} {zip}",
     "+52 55 #### ####"},
    {"SE",
     {"William", "Liam", "Björn"},
     {"Alice", "Maja", "Elsa"},
     {"Andersson", "Johansson", "Karlsson", "Nilsson"},
     {"Drottninggatan", "Storgatan", "Kungsgatan"},
     {{{"Stockholm", "Stockholm", "111 51"},
       {"Göteborg", "Västra Götaland", "411 06"},
       {"Malmö", "Skåne", "211 22"}}},
     "{street} {n}, {zip} {city}",
     "+46 70 ### ## ##"},
    {"PL",
     {"Jakub", "Łukasz", "Antoni"},
     {"Zuzanna", "Julia", "Maja"},
     {"Nowak", "Kowalski", "Wiśniewski", "Wójcik"},
     {"Marszałkowska", "Długa", "Floriańska"},
     {{{"Warszawa", "mazowieckie", "00-001"},
       {"Gdańsk", "pomorskie", "80-831"},
       {"Kraków", "małopolskie", "31-010"}}},
     "ul. {street} {n}, {zip} {city}",
     "+48 ### ### ###"},
    {"NZ",
     {"Oliver", "Leo", "Nikau"},
     {"Isla", "Charlotte", "Aria"},
     {"Smith", "Wilson", "Williams", "Ngata"},
     {"Queen Street", "Lambton Quay", "Colombo Street"},
     {{{"Auckland", "Auckland", "1010"},
       {"Wellington", "Wellington", "6011"},
       {"Christchurch", "Canterbury", "8011"}}},
     "{n} {street}, {city} {zip}",
     "+64 21 ### ####"},
}};

// N comes from the array's type, so lists of three and of four share this code and the draw is
// bounded by the real length. The returned view points into the static tables, so it does not
// dangle.
template <std::size_t N>
std::string_view Pick(const std::array<std::string_view, N>& items, Random& random) {
  return items[random.Below(N)];
}

// Draws once for each '#' and copies everything else, digits included: "+1 (###) 555-01##" can
// become "+1 (407) 555-0182".
std::string Digits(std::string_view format, Random& random) {
  std::string out;
  for (char c : format) {
    out += c == '#' ? static_cast<char>('0' + random.Below(10)) : c;
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` cannot loop.
// `from` must not be empty: an empty string is found at every position and the loop would not end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// ASCII letters for the accented Latin letters of the tables; empty when there is none.
std::string_view Fold(char32_t cp) {
  // Capitals map to the lower-case letter as well, since Slug puts the result straight into its
  // output. The result is text and not one character because "ß" becomes "ss". A table name with a
  // letter not listed here would lose it in the username.
  static constexpr std::pair<std::u32string_view, std::string_view> kFolds[] = {
      {U"àáâãäåąÀÁÂÃÄÅĄ", "a"}, {U"çćÇĆ", "c"}, {U"èéêëęÈÉÊËĘ", "e"},
      {U"ìíîïÌÍÎÏ", "i"},       {U"łŁ", "l"},   {U"ñńÑŃ", "n"},
      {U"òóôõöøÒÓÔÕÖØ", "o"},   {U"śŚ", "s"},   {U"ß", "ss"},
      {U"ùúûüÙÚÛÜ", "u"},       {U"ýÿÝ", "y"},  {U"źżŹŻ", "z"},
  };
  for (const auto& [from, to] : kFolds) {
    if (from.find(cp) != std::u32string_view::npos) {
      return to;
    }
  }
  return "";
}

// A birth date between 21 and 60 years before now.
std::string BirthDate(Time now, Random& random) {
  std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
  int age = 21 + static_cast<int>(random.Below(40));
  // Starts from the earlier year and corrects below. With today 2025-06-15 and age 30 this gives
  // 1994: a birthday in September stays in 1994, as 30 was reached last September, while one in
  // March moves to 1995.
  int year = static_cast<int>(today.year()) - age - 1;
  // Exactly `age` today: born `age` years ago if this year's birthday has come, else a year
  // earlier.
  unsigned month = 1 + static_cast<unsigned>(random.Below(12));
  // Stops at 28, so the day exists in every month, February included.
  unsigned day = 1 + static_cast<unsigned>(random.Below(28));
  if (std::chrono::month(month) < today.month() ||
      (std::chrono::month(month) == today.month() && std::chrono::day(day) <= today.day())) {
    year += 1;
  }
  char buf[40];  // room for any int and unsigned values, not only those of a date
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, month, day);
  return buf;
}

}  // namespace

// Lists the codes in table order. "GB" is not among them although MakePersona accepts it, since it
// is only another spelling of "UK".
std::vector<std::string> PersonaCountries() {
  std::vector<std::string> out;
  for (const CountryTable& t : kTables) {
    out.emplace_back(t.code);
  }
  return out;
}

// Keeps ASCII letters and digits, in lower case, and drops spaces, hyphens and other marks: "de
// Jong" gives "dejong" and "Müller" gives "muller". A name with no letter that can be kept or
// folded gives an empty string.
std::string Slug(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    text::Decoded d = text::DecodeAt(name, i);
    // Steps over the whole character, two bytes for "é", so the next round starts at a character
    // and not inside one.
    i += static_cast<std::size_t>(d.len);
    if (d.cp < 0x80) {
      char c = static_cast<char>(d.cp);
      if (c >= 'A' && c <= 'Z') {
        out += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        out += c;
      }
    } else if (d.valid) {
      // Reached only for well-formed characters beyond ASCII; malformed input at or above 0x80 is
      // dropped without an error.
      out += Fold(d.cp);
    }
  }
  return out;
}

// Both names may be in any case; an empty country means US and an empty gender is drawn. A call
// that fails has drawn nothing from `random`. The order of the draws counts for a Random that
// replays a fixed sequence: a new draw in the middle would shift the parts after it.
Result<api::Persona> MakePersona(std::string_view country, std::string_view gender, Time now,
                                 Random& random) {
  std::string code = country.empty() ? "US" : text::AsciiUpper(country);
  if (code == "GB") {
    code = "UK";  // the ISO code for the same country
  }
  const CountryTable* table = nullptr;
  // Runs on after a match, which changes nothing as long as the codes are unique.
  for (const CountryTable& t : kTables) {
    if (t.code == code) {
      table = &t;
    }
  }
  if (table == nullptr) {
    std::string list;
    for (const CountryTable& t : kTables) {
      list += list.empty() ? "" : ", ";
      list += t.code;
    }
    // Quotes the argument as the caller gave it, not the upper-cased or mapped code, so that a
    // typing error can be recognised.
    return Fail("unsupported country \"" + std::string(country) + "\" (supported: " + list + ")");
  }
  std::string sex =
      gender.empty() ? (random.Below(2) == 0 ? "female" : "male") : text::AsciiLower(gender);
  if (sex != "male" && sex != "female") {
    return Fail("unsupported gender \"" + std::string(gender) + "\" (supported: male, female)");
  }

  api::Persona p;
  p.FirstName = Pick(sex == "male" ? table->male : table->female, random);
  p.LastName = Pick(table->last, random);
  p.FullName = p.FirstName + " " + p.LastName;
  p.Gender = sex;
  p.Country = table->code;
  // The number has two digits, 10 to 99: José García can become "jose.garcia47".
  p.Username = Slug(p.FirstName) + "." + Slug(p.LastName) + std::to_string(10 + random.Below(90));
  p.DateOfBirth = BirthDate(now, random);

  const City& city = table->cities[random.Below(table->cities.size())];
  // Holds the bare street name for now, because both templates below need it without the house
  // number.
  p.Address.Street = std::string(Pick(table->streets, random));
  std::string number = std::to_string(1 + random.Below(199));
  p.Address.City = city.name;
  // Set even where the country's address format has no {state}, as for DE, so State can hold
  // something that Formatted does not show.
  p.Address.State = city.state;
  p.Address.Zip = city.zip;
  std::string formatted(table->address);
  // Each of these calls also scans what the earlier ones put in, which works because no value in
  // the tables contains a brace.
  ReplaceAll(formatted, "{n}", number);
  ReplaceAll(formatted, "{street}", p.Address.Street);
  ReplaceAll(formatted, "{city}", p.Address.City);
  ReplaceAll(formatted, "{state}", p.Address.State);
  ReplaceAll(formatted, "{zip}", p.Address.Zip);
  p.Address.Formatted = formatted;
  // The street member carries the house number as the address is written in that country.
  std::string street_line(table->address.substr(0, table->address.find(',')));
  // With number 12, the US format gives "12 Oak Street" and the DE format "Gartenweg 12"; for PL
  // the literal "ul. " stays in front.
  ReplaceAll(street_line, "{n}", number);
  ReplaceAll(street_line, "{street}", p.Address.Street);
  // Overwrites the bare name only now, after its last use; done earlier, the house number would
  // appear twice in the address.
  p.Address.Street = street_line;
  p.Phone = Digits(table->phone, random);
  return p;
}

}  // namespace keld::sandbox
