/*
 * Puts fault rules into words for the operator: a parse error becomes a translated refusal, and a
 * list of endpoints becomes a drop rule. The refusal takes its core phrase from a switch over the
 * error kind and, where a place in the text matters, adds the quoted rule and the position.
 * Nothing is kept between calls.
 */
#include "window/fault_text.h"

#include <QCoreApplication>
#include <QLocale>
#include <string_view>
#include <unordered_set>

#include "frames/quoted.h"

namespace {

class Faults {
  Q_DECLARE_TR_FUNCTIONS(Faults)
};

QString Expected(FaultSyntax what) {
  switch (what) {
    case FaultSyntax::Empty:
      return Faults::tr("a rule is empty");
    case FaultSyntax::ExpectedCode:
      return Faults::tr("expected ack, nak, do, dc or any");
    case FaultSyntax::ExpectedAction:
      return Faults::tr("expected drop, nak, delay, bad-check, cut, twice or pause");
    case FaultSyntax::BadDuration:
      return Faults::tr("expected a delay up to 60s with its unit, e.g. 300ms or 2s");
    case FaultSyntax::BadPause:
      return Faults::tr("expected a pause up to 1s with its unit, e.g. 5ms");
    case FaultSyntax::BadCut:
      return Faults::tr("expected the bytes that leave, 1 to 9");
    case FaultSyntax::BadEvery:
      return Faults::tr("expected a whole number, 1 or more");
    case FaultSyntax::BadChance:
      return Faults::tr("expected a probability from 0 to 1, e.g. 0.5");
    case FaultSyntax::ExpectedTerminal:
      return Faults::tr(
          "expected a terminal number (e.g. 123) or an address with an optional port (e.g. "
          "10.0.0.5:4000)");
    case FaultSyntax::Unexpected:
      return Faults::tr("expected every, chance, for or the end of the rule");
    case FaultSyntax::TooMany:
      // One arg call fills both %1 places; the English locale groups digits with commas whatever
      // the interface language.
      return Faults::tr("more than %1 fault rules: the console takes at most %1")
          .arg(QLocale(QLocale::English).toString(static_cast<qulonglong>(kMostFaultRules)));
  }
  return {};
}

}  // namespace

QString FaultRefusalText(std::string_view rule, const FaultParseError& error) {
  const QString quoted_rule = QString::fromStdString(Quoted(rule));
  const QString where = QString::number(error.position);
  if (error.what == FaultSyntax::Empty || error.what == FaultSyntax::TooMany)
    return Expected(error.what);
  if (error.found.empty()) {
    return Faults::tr("cannot read the fault rule %1 at character %2: %3, found the end")
        .arg(quoted_rule, where, Expected(error.what));
  }
  // All four values go in with a single arg call, so a %2 typed inside the rule is not taken for a
  // placeholder.
  return Faults::tr("cannot read the fault rule %1 at character %2: %3, not %4")
      .arg(quoted_rule, where, Expected(error.what), QString::fromStdString(Quoted(error.found)));
}

std::string FaultRuleForPeers(const std::vector<std::string>& endpoints) {
  // Views into the caller's strings, which outlive this call, so no endpoint is copied until the
  // rule is built.
  std::vector<std::string_view> known;
  std::unordered_set<std::string_view> seen;
  for (const std::string& endpoint : endpoints) {
    if (endpoint.empty() || endpoint.front() == '-' || endpoint.back() == '-') continue;
    // insert reports false for a repeat, so A, B, A gives A,B in first-seen order.
    if (seen.insert(endpoint).second) known.push_back(endpoint);
  }
  if (known.empty()) return {};
  std::string rule = "drop for ";
  for (std::size_t i = 0; i < known.size(); ++i) rule.append(i == 0 ? "" : ",").append(known[i]);
  return rule;
}
