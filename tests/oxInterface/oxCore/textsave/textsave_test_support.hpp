#pragma once
// Node building, file reading and the independent python readers shared by
// the tests of the text save files.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/save/SaveTemplate.hpp"
#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::textsave::test {

namespace fs = boost::filesystem;
using orvex::testing::fileText;

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path.string(), std::ios::binary) << bytes;
}

// Every regular file below the folder, relative to it, sorted.
inline std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (fs::is_regular_file(it->path())) out.push_back(fs::relative(it->path(), folder).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A node of one chunk per entry, each chunk with its header and records.
template <class T>
std::shared_ptr<oxData<T>> nodeOf(const std::vector<std::pair<ChunkHeader, std::vector<T>>>& chunks) {
  auto node = std::make_shared<oxData<T>>(true);
  for (const auto& [header, records] : chunks) {
    node->growBy(1);
    node->setLastChunkHeader(std::make_shared<ChunkHeader>(header));
    for (const T& r : records) node->lastChunk().data.push_back(r);
  }
  return node;
}

inline ChunkHeader gridHeader(uint32_t rows, uint32_t cols, int32_t direction) {
  ChunkHeader h;
  h.gridRows = rows;
  h.gridCols = cols;
  h.gridDirection = direction;
  return h;
}

// Reads a ZView text file as its format is described: CR LF line ends,
// blocks of 24 header lines (values from the 31st character), rows of nine
// tab-separated fields. Prints per block its date, time and point count,
// per row the six numbers and whether the frequency has 12 digits.
inline const char* kZViewReader = R"py(import re, sys
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n'), 'last line without CR LF'
lines = [l.decode('ascii') for l in data.split(b'\r\n')[:-1]]
assert all('\n' not in l and '\r' not in l for l in lines), 'bare line feed'
sci6 = re.compile(r'^-?(\d\.\d{6}e[+-]\d\d+|nan|inf)$')
sci12 = re.compile(r'^-?\d\.\d{12}e[+-]\d\d+$')
i = 0
while i < len(lines):
    assert lines[i] == 'ZPLOT2 ASCII', lines[i]
    head = lines[i:i + 24]
    i += 24
    assert head[23] == 'End Comments', head[23]
    assert head[22][:2] == '  ' and head[22][2:].split('\t') == [
        'Freq(Hz)', 'Ampl', 'Bias', 'Time(Sec)', "Z'(a)", "Z''(b)", 'Aux', 'Err', 'Range']
    for h in head[1:22]:
        assert h[29] == ' ' and h[30] != ' ', h
    print('block', head[3][30:], head[4][30:], int(head[21][30:]))
    while i < len(lines) and lines[i] != 'ZPLOT2 ASCII':
        f = lines[i].split('\t')
        i += 1
        assert len(f) == 9, f
        assert sci12.match(f[0]) or sci6.match(f[0]), f[0]
        assert all(sci6.match(x) for x in f[1:6]), f
        assert f[6:] == ['0.0000E+00', '0', '0'], f
        print('row', ' '.join(repr(float(x)) for x in f[:6]), 'f12' if sci12.match(f[0]) else 'f6')
)py";

// Reads an SXM file as its format is described: the text header up to
// ":SCANIT_END:", the bytes 0x1A 0x04, then big-endian single-precision
// values. Prints some header sections, the data-info rows and the values.
inline const char* kSxmReader = R"py(import sys
import numpy as np
data = open(sys.argv[1], 'rb').read()
end = data.index(b':SCANIT_END:\n') + len(b':SCANIT_END:\n')
assert data[end:end + 2] == b'\x1a\x04'
body = data[end + 2:]
assert len(body) % 4 == 0
tags = {}
current = None
for line in data[:end].decode('ascii').split('\n')[:-1]:
    if len(line) > 1 and line.startswith(':') and line.endswith(':'):
        current = line[1:-1]
        tags[current] = []
    else:
        tags[current].append(line)
assert tags['DATA_INFO'][0] == 'Channel\tName\tUnit\tDirection\tCalibration\tOffset'
for key in ['NANONIS_VERSION', 'SCANIT_TYPE', 'SCAN_PIXELS', 'SCAN_FILE', 'Z-CONTROLLER', 'Grid>Mode',
            'Grid>Operation', 'Grid>Columns', 'Grid>Rows', 'Grid>Scan direction', 'Grid>Repetitions',
            'Grid>Delta', 'Grid>Delay', 'FFT>bandwidth']:
    print(key, '|'.join(tags[key]))
for row in tags['DATA_INFO'][1:]:
    if row:
        print('info', '|'.join(row.split('\t')))
print('values', ' '.join(repr(float(v)) for v in np.frombuffer(body, dtype='>f4')))
)py";

}  // namespace orvex::textsave::test
