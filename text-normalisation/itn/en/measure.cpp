/*
 * Writes a spoken amount and its unit as digits and a symbol. parse_measure handles two long "per"
 * phrases itself, then tries rate, then parse_quantity. rate uses parse_quantity for the amount
 * before a plain "per" and lookup_unit for the unit after it. Both look-ups read the same unit
 * table, but only parse_quantity depends on the order of its rows.
 */
#include "itn/en/measure.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/en/decimal.hpp"
#include "itn/text.hpp"

namespace itn::en::measure {
namespace {

struct Row {
  std::string_view written;
  // The space makes a key match from the start of a word, so " meters" does not match the end of
  // "five millimeters".
  std::vector<std::string_view> keys;  // each with its leading space
};

// Longer phrases stand before the shorter keys they end with.
const std::vector<Row>& unit_table() {
  // The first key that ends the text wins in parse_quantity. If " hours" stood above " watt
  // hours", "five watt hours" would leave "five watt" as the number and fail.
  static const std::vector<Row> rows = {
      {"kWh", {" kilo watt hours"}},
      {"gWh", {" giga watt hours"}},
      {"MWh", {" mega watt hours"}},
      {"Wh", {" watt hours"}},
      {"kgf", {" kilograms force"}},
      {"au", {" astronomical units"}},
      {"mph", {" miles per hour"}},
      {"km/h", {" kilometers per hour"}},
      {"km²", {" square kilometers", " square kilometer"}},
      {"m²", {" square meters", " square meter"}},
      {"sq ft", {" square feet", " square foot"}},
      {"sq mi", {" square miles", " square mile"}},
      {"m³", {" cubic meters", " cubic meter"}},
      {"dm³", {" cubic deci meters", " cubic decimeters"}},
      {"pb", {" peta bytes", " petabytes"}},
      {"gb", {" giga bytes", " gigabytes"}},
      {"mb", {" mega bytes", " megabytes"}},
      {"kb", {" kilo bytes", " kilobytes", " kilobits"}},
      {"b", {" bytes"}},
      {"mW", {" megawatts", " megawatt"}},
      {"kW", {" kilowatts", " kilowatt"}},
      {"gW", {" gigawatts"}},
      {"W", {" watts", " watt"}},
      {"hp", {" horsepower"}},
      {"gbps", {" gigabits per second", " gigabit per second"}},
      {"mbps", {" megabits per second", " megabit per second"}},
      {"°C", {" degrees celsius", " degree celsius"}},
      {"°F", {" degrees fahrenheit", " degree fahrenheit"}},
      {"K", {" kelvin"}},
      {"mhz", {" megahertz"}},
      {"khz", {" kilohertz"}},
      {"hz", {" hertz"}},
      {"mv", {" milli volt", " millivolts"}},
      {"v", {" volts", " volt"}},
      {"ms", {" mega siemens"}},
      {"μm", {" micrometers", " micrometer"}},
      {"nm", {" nanometers", " nanometer"}},
      {"mm", {" millimeters", " millimeter"}},
      {"cm", {" centimeters", " centimeter"}},
      {"km", {" kilometers", " kilometer"}},
      {"m", {" meters", " meter"}},
      {"ft", {" feet", " foot"}},
      {"mi", {" miles", " mile"}},
      {"oz", {" ounces", " ounce"}},
      {"kg", {" kilograms", " kilogram"}},
      {"g", {" grams", " gram"}},
      {"kl", {" kilo liters"}},
      {"ml", {" milliliters", " milliliter"}},
      {"l", {" liters", " liter"}},
      {"cc", {" c c"}},
      {"ha", {" hectares", " hectare"}},
      {"h", {" hours", " hour"}},
      {"lm", {" lumens", " lumen"}},
      {"%", {" percent"}},
  };
  return rows;
}

// Backs up lookup_unit with names the main table lacks, such as "second", "minute" and "litre".
// parse_quantity does not search this list for a plain ending, so these names serve mainly after
// "per", "square" and "cubic".
std::optional<std::string_view> builtin_unit(std::string_view w) {
  struct Unit {
    std::string_view symbol;
    std::vector<std::string_view> words;
  };
  static const std::vector<Unit> units = {
      {"ft", {"foot", "feet"}},
      {"mi", {"mile", "miles"}},
      {"h", {"hour", "hours"}},
      {"g", {"gram", "grams"}},
      {"m", {"meter", "meters"}},
      {"l", {"liter", "liters", "litre", "litres"}},
      {"s", {"second", "seconds"}},
      {"min", {"minute", "minutes"}},
      {"ha", {"hectare", "hectares"}},
      {"kg", {"kilogram", "kilograms"}},
      {"km", {"kilometer", "kilometers"}},
      {"dm", {"decimeter", "decimeters", "deci meter", "deci meters"}},
      {"nm", {"nanometer", "nanometers"}},
      {"cm", {"centimeter", "centimeters"}},
      {"mm", {"millimeter", "millimeters"}},
      {"μm", {"micrometer", "micrometers"}},
      {"ml", {"milliliter", "milliliters"}},
  };
  for (const auto& u : units) {
    for (auto word : u.words) {
      if (w == word) return u.symbol;
    }
  }
  return std::nullopt;
}

// A decimal when the text has "point", else a cardinal; either in digits.
std::optional<std::string> number_of(std::string_view x) {
  // The decimal reader keeps a scale word, so "one point five million" gives "1.5 million", while
  // "five million" goes to the cardinal reader and comes out as 5000000.
  if (text::contains(x, " point ") || (x.size() >= 6 && x.starts_with("point "))) return decimal::parse_decimal(x);
  const auto v = cardinal::parse_cardinal_words(x);
  if (!v) return std::nullopt;
  return text::to_decimal(*v);
}

// Tests the square and cubic forms first, since a search for " per " would match them too. Those
// two take a bare number before the "per": "five per square meter" is "5 /m²".
std::optional<std::string> rate(std::string_view l) {
  if (const std::size_t at = l.find(" per square "); at != std::string_view::npos) {
    const auto n = number_of(text::trim(l.substr(0, at)));
    const auto u = lookup_unit(l.substr(at + 12));
    if (!n || !u) return std::nullopt;
    return *n + " /" + *u + "²";
  }
  if (const std::size_t at = l.find(" per cubic "); at != std::string_view::npos) {
    const auto n = number_of(text::trim(l.substr(0, at)));
    const auto u = lookup_unit(l.substr(at + 11));
    if (!n || !u) return std::nullopt;
    return *n + " /" + *u + "³";
  }
  if (const std::size_t at = l.find(" per "); at != std::string_view::npos) {
    // The amount here has a unit of its own: "ten meters per second" gives "10" and "m", then "s"
    // from the look-up, written "10 m/s".
    const auto q = parse_quantity(l.substr(0, at));
    const auto u = lookup_unit(l.substr(at + 5));
    if (!q || !u) return std::nullopt;
    return q->first + " " + q->second + "/" + *u;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> lookup_unit(std::string_view unit) {
  const std::string_view u = text::trim(unit);
  for (const auto& row : unit_table()) {
    for (std::string_view key : row.keys) {
      key.remove_prefix(1);
      // Compares the whole name, also with the key's final "s" removed, so "gigabyte" is found
      // through " gigabytes" without a key of its own.
      if (u == key || u == text::strip_suffix_all(key, "s")) return std::string(row.written);
    }
  }
  if (auto b = builtin_unit(u)) return std::string(*b);
  return std::nullopt;
}

// Splits an amount into its number and its symbol, returned separately so that rate can add to the
// symbol. The unit is found at the end first, and what stands before it must then read as a
// number.
std::optional<std::pair<std::string, std::string>> parse_quantity(std::string_view x) {
  bool negative = false;
  // The sign is taken off so that the number reader sees plain words, and put back at the end:
  // "minus five degrees celsius" gives "-5" and "°C".
  if (x.size() > 5 && x.starts_with("minus ")) {
    negative = true;
    x.remove_prefix(6);
  }
  std::string_view number_text;
  std::string unit;
  if (x.size() >= 15 && x.ends_with(" miles per hour")) {
    number_text = x.substr(0, x.size() - 15);
    unit = "mph";
  } else if (const std::size_t sq = x.rfind(" square "); sq != std::string_view::npos) {
    number_text = x.substr(0, sq);
    const auto u = lookup_unit(x.substr(sq + 8));
    if (!u) return std::nullopt;
    // Feet and miles are written with "sq" in front; other units get the raised two, as in "cm²".
    unit = *u == "ft" ? "sq ft" : *u == "mi" ? "sq mi" : *u + "²";
  } else if (const std::size_t cu = x.rfind(" cubic "); cu != std::string_view::npos) {
    number_text = x.substr(0, cu);
    const auto u = lookup_unit(x.substr(cu + 7));
    if (!u) return std::nullopt;
    unit = *u + "³";
  } else {
    bool found = false;
    for (const auto& row : unit_table()) {
      for (std::string_view key : row.keys) {
        if (!x.ends_with(key)) continue;
        number_text = text::trim(x.substr(0, x.size() - key.size()));
        unit = row.written;
        found = true;
        break;
      }
      // The inner break leaves only the keys of one row; this one stops the search so that a
      // later, shorter key cannot replace the match.
      if (found) break;
    }
    if (!found) return std::nullopt;
  }
  auto n = number_of(text::trim(number_text));
  if (!n) return std::nullopt;
  return std::pair{(negative ? "-" : "") + *n, unit};
}

std::optional<std::string> parse_measure(std::string_view phrase) {
  const std::string lowered = text::lower(text::trim(phrase));
  const std::string_view l = lowered;
  // Set when a long phrase matched but its number could not be read as it stood. rate is then
  // skipped, because it would split "miles per hour" at the "per" and write "mi/h" instead of
  // "mph".
  bool general = false;
  if (l.size() >= 15) {
    if (l.ends_with(" miles per hour")) {
      if (auto n = number_of(text::trim(l.substr(0, l.size() - 15)))) return *n + " mph";
      general = true;
    } else if (l.size() >= 38 && l.ends_with(" kilograms force per square centimeter")) {
      // Needs its own branch because rate would split at " per square " and be left with
      // "kilograms force" inside the number text.
      if (auto n = number_of(text::trim(l.substr(0, l.size() - 38)))) return *n + " kgf/cm²";
      general = true;
    }
  }
  if (!general) {
    if (auto r = rate(l)) return r;
  }
  // The last attempt, for plain amounts and for phrases that rate could not read.
  const auto q = parse_quantity(l);
  if (!q) return std::nullopt;
  return q->first + " " + q->second;
}

}  // namespace itn::en::measure
