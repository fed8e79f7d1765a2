#pragma once
// The data-file rows of every record type. Each writer checks rotation,
// starts an empty file with its column row and then writes the record's rows
// into the file's current data file, counting their lines.

#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include <string>

namespace orvex::csv {

class CSVFile;

void writeRecord(CSVFile& file, const CoreString& record);
void writeRecord(CSVFile& file, const std::string& record);
void writeRecord(CSVFile& file, const CoreInteger& record);
void writeRecord(CSVFile& file, const CoreDemodSample& record);
void writeRecord(CSVFile& file, const CoreAuxInSample& record);
void writeRecord(CSVFile& file, const CoreDioSample& record);
void writeRecord(CSVFile& file, const CoreDouble& record);
void writeRecord(CSVFile& file, const CoreComplex& record);
void writeRecord(CSVFile& file, const CoreTreeChange& record);
void writeRecord(CSVFile& file, const CoreAsyncReply& record);
void writeRecord(CSVFile& file, const CoreImpedanceSample& record);
void writeRecord(CSVFile& file, const CoreCounterSample& record);
void writeRecord(CSVFile& file, const CoreTriggerSample& record);
void writeRecord(CSVFile& file, const CorePwaWave& wave);
void writeRecord(CSVFile& file, const CoreSweeperWave& wave);
void writeRecord(CSVFile& file, const CoreSpectrumWave& wave);
void writeRecord(CSVFile& file, const CoreAdvisorWave& wave);
void writeRecord(CSVFile& file, const CoreVectorData& vector);
// The full form carries the whole header of the newer scope waves; the
// short form is the older waves' few fields.
void writeScopeWave(CSVFile& file, const CoreScopeWave& wave, bool fullForm);

}  // namespace orvex::csv
