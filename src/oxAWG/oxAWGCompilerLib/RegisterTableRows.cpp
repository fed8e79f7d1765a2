/*
 * Turns rows of path templates into single table entries, one for each combination of index
 * values. A template is cut once into literal pieces, and each round of the expansion then joins
 * the pieces with the current values and adds value times stride to the base address and target.
 * Rows are expanded in the order given, which decides the entry that remains when two rows yield
 * the same path.
 */
#include "oxAWG/oxAWGCompilerLib/RegisterTableRows.hpp"

#include <string>
#include <utility>

namespace orvex::awg::detail {

namespace {

// Digits come out lowest first and are appended in reverse. Ten places hold the largest 32-bit
// value, 4294967295, and the do loop makes 0 come out as "0".
void appendDecimal(std::string& text, uint32_t value) {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) {
    text.push_back(digits[--count]);
  }
}

// A template cut at its index letters: literal pieces with the letter that
// follows each piece but the last.
struct PathPieces {
  // Points into the row's template without copying, so a piece ends by its length and not by a
  // terminator.
  const char* start[kIndexLetterCount + 1];
  std::size_t length[kIndexLetterCount + 1];
  std::size_t letter[kIndexLetterCount];
  std::size_t letters = 0;
  std::size_t literalLength = 0;
};

int letterIndex(char c) {
  for (std::size_t i = 0; i < kIndexLetterCount; ++i) {
    if (kIndexLetters[i] == c) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Each capital N, M or K is taken as an index letter wherever it stands, so literal path text must
// not contain them. "sigouts/N/enables/M" gives the pieces "sigouts/", "/enables/" and an empty
// last one, letters 0 and 1, and a literal length of 17. Once three letters are found, the rest
// stays literal.
PathPieces cutTemplate(const char* path, bool (&used)[kIndexLetterCount]) {
  PathPieces pieces;
  pieces.start[0] = path;
  const char* c = path;
  for (; *c != '\0'; ++c) {
    const int letter = letterIndex(*c);
    if (letter < 0 || pieces.letters == kIndexLetterCount) {
      continue;
    }
    used[letter] = true;
    pieces.length[pieces.letters] = static_cast<std::size_t>(c - pieces.start[pieces.letters]);
    pieces.letter[pieces.letters] = static_cast<std::size_t>(letter);
    ++pieces.letters;
    pieces.start[pieces.letters] = c + 1;
  }
  pieces.length[pieces.letters] = static_cast<std::size_t>(c - pieces.start[pieces.letters]);
  pieces.literalLength = static_cast<std::size_t>(c - path) - pieces.letters;
  return pieces;
}

// Counts through the index values like an odometer. A template without letters runs the loop once
// and gives one entry.
void expandRow(const RegisterRow& row, NodeRegisterMap& table) {
  bool used[kIndexLetterCount] = {};
  const PathPieces pieces = cutTemplate(row.path, used);
  uint32_t values[kIndexLetterCount] = {};
  for (std::size_t i = 0; i < kIndexLetterCount; ++i) {
    values[i] = row.indices[i].first;
  }
  for (;;) {
    std::string path;
    // Room for two digits per index; a longer value merely makes the string grow.
    path.reserve(pieces.literalLength + 2 * pieces.letters);
    for (std::size_t i = 0; i < pieces.letters; ++i) {
      path.append(pieces.start[i], pieces.length[i]);
      appendDecimal(path, values[pieces.letter[i]]);
    }
    path.append(pieces.start[pieces.letters], pieces.length[pieces.letters]);
    NodeRegister entry;
    entry.address = row.address;
    entry.valueType = row.valueType;
    entry.dedicated = row.dedicated;
    entry.target = row.target;
    for (std::size_t i = 0; i < kIndexLetterCount; ++i) {
      if (used[i]) {
        // The stride multiplies the value itself, not its place in the range. Base 0x1510 with
        // stride 0x40 and values 1, 3, 5, 7 starts at 0x1550 and goes on to 0x15d0.
        entry.address += row.addressStrides[i] * values[i];
        entry.target += row.targetStrides[i] * values[i];
      }
    }
    table.insert_or_assign(std::move(path), entry);

    // Next combination, the first letter running fastest.
    std::size_t i = 0;
    for (; i < kIndexLetterCount; ++i) {
      if (!used[i]) {
        continue;
      }
      const IndexValues& range = row.indices[i];
      // The sum is formed in 32 bits, so a last value of 255 ends the range instead of wrapping. A
      // step of 0 means a single value.
      if (range.step != 0 && values[i] + range.step <= range.last) {
        values[i] += range.step;
        break;
      }
      values[i] = range.first;
    }
    // Every letter used has gone back to its first value, so all combinations are done.
    if (i == kIndexLetterCount) {
      return;
    }
  }
}

}  // namespace

void expandRegisterRows(const RegisterRow* rows, std::size_t count, NodeRegisterMap& table) {
  for (std::size_t i = 0; i < count; ++i) {
    expandRow(rows[i], table);
  }
}

}  // namespace orvex::awg::detail
