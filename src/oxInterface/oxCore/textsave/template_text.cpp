#include "oxInterface/oxCore/textsave/template_text.hpp"

#include <cctype>
#include <charconv>
#include <limits>

namespace orvex::textsave {

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  if (placeholder.empty()) return;
  std::size_t at = text.find(placeholder);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out += value;
    from = at + placeholder.size();
    at = text.find(placeholder, from);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
}

void appendScientific(std::string& out, double value, int precision, bool upperCase) {
  // The shortest exact form that printf gives, without its locale and
  // format parsing: every row of a save file passes here.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision);
  const std::size_t begin = out.size();
  out.append(buffer, result.ptr);
  if (upperCase) {
    for (std::size_t i = begin; i < out.size(); ++i) {
      out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
  }
}

std::string scientific(double value, int precision, bool upperCase) {
  std::string out;
  appendScientific(out, value, precision, upperCase);
  return out;
}

void appendDecimal(std::string& out, uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string twoDigits(int value) {
  std::string out;
  if (value >= 0 && value < 10) out += '0';
  out += std::to_string(value);
  return out;
}

namespace {

void appendValue(std::string& out, const RowValue& value) {
  if (value.kind == RowValue::Kind::integer) {
    appendDecimal(out, value.integer);
  } else {
    appendScientific(out, value.real, value.precision);
  }
}

// True when every "${" of the literal is closed inside it: values hold no
// "$", "{" or "}", so only an open "${" could join a value into a new
// placeholder.
bool closesEveryOpening(const std::string& literal) {
  std::size_t at = literal.find("${");
  while (at != std::string::npos) {
    const std::size_t close = literal.find('}', at + 2);
    if (close == std::string::npos) return false;
    at = literal.find("${", close + 1);
  }
  return true;
}

}  // namespace

RowPattern::RowPattern(const std::string& text, std::vector<std::string> placeholders)
    : text_(text), placeholders_(std::move(placeholders)) {
  // Where each placeholder occurs next, searched anew only once the pieces
  // have passed it: a search from every piece to the end of the text would
  // make a long row with many placeholders cost its length squared.
  std::vector<std::size_t> next;
  for (const std::string& placeholder : placeholders_) next.push_back(text.find(placeholder));
  std::size_t from = 0;
  for (;;) {
    // The earliest placeholder from here; placeholders cannot overlap, since
    // each ends at its first "}".
    std::size_t best = std::string::npos;
    std::size_t which = std::string::npos;
    for (std::size_t p = 0; p < placeholders_.size(); ++p) {
      if (next[p] != std::string::npos && next[p] < from) next[p] = text.find(placeholders_[p], from);
      if (next[p] < best) {
        best = next[p];
        which = p;
      }
    }
    if (best == std::string::npos) {
      pieces_.push_back({text.substr(from), std::string::npos});
      break;
    }
    pieces_.push_back({text.substr(from, best - from), which});
    from = best + placeholders_[which].size();
  }
  for (const Piece& piece : pieces_) onePass_ = onePass_ && closesEveryOpening(piece.literal);
}

void RowPattern::render(std::string& out, const RowValue* values) const {
  if (onePass_) {
    for (const Piece& piece : pieces_) {
      out += piece.literal;
      if (piece.placeholder != std::string::npos) appendValue(out, values[piece.placeholder]);
    }
    return;
  }
  std::string text = text_;
  std::string value;
  for (std::size_t p = 0; p < placeholders_.size(); ++p) {
    value.clear();
    appendValue(value, values[p]);
    replaceAll(text, placeholders_[p], value);
  }
  out += text;
}

}  // namespace orvex::textsave
