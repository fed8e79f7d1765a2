#include "modules/common/module_save.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

#include <algorithm>
#include <cctype>

namespace orvex {

using logging::Severity;

namespace {

bool anyChunk(const CoreNodeTree& results) {
  return std::any_of(results.begin(), results.end(),
                     [](const auto& entry) { return entry.second && entry.second->chunkCount() > 0; });
}

}  // namespace

ModuleSave::ModuleSave(std::shared_ptr<threading::ExceptionHandler> handler, std::string subFolder,
                       ModuleSaveHost host, std::string fileName, std::string moduleName)
    : ModuleSave(
          handler,
          makeShared<detail::SaveBackground>(saveThreadName(host.threadName), handler, std::move(subFolder)),
          host, std::move(fileName), std::move(moduleName)) {}

ModuleSave::ModuleSave(std::shared_ptr<threading::ExceptionHandler> handler,
                       detail::SaveBackground::Writer writer, ModuleSaveHost host, std::string fileName,
                       std::string moduleName)
    : ModuleSave(
          handler,
          makeShared<detail::SaveBackground>(saveThreadName(host.threadName), handler, std::move(writer)),
          host, std::move(fileName), std::move(moduleName)) {}

// The host by reference: the saver's thread name is read from it among the
// same arguments, so it must not have been moved from.
ModuleSave::ModuleSave(std::shared_ptr<threading::ExceptionHandler> handler,
                       std::shared_ptr<detail::SaveBackground> saver, ModuleSaveHost& host,
                       std::string fileName, std::string moduleName)
    : handler_(std::move(handler)),
      saver_(std::move(saver)),
      moduleMutex_(host.moduleMutex),
      paramMutex_(host.paramFactory.mutex()),
      directory_(host.directory),
      restartIfNotFinished_(std::move(host.restartIfNotFinished)),
      fileName_(std::move(fileName)),
      moduleName_(std::move(moduleName)) {
  if (host.wake) saver_->onWritten(std::move(host.wake));
  makeParams(host.paramFactory);
}

ModuleSave::~ModuleSave() {
  try {
    saver_->stop();
    saver_->join();
  } catch (...) {
    // A save thread that does not end in time is logged by the join itself.
  }
}

std::string ModuleSave::saveThreadName(std::string moduleName) {
  if (!moduleName.empty())
    moduleName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(moduleName[0])));
  return "SaveBackground" + moduleName;
}

void ModuleSave::makeParams(ModuleParamFactory factory) {
  // save/save shows the request; the module thread reads it through the
  // parameter.
  makeModuleParams(
      factory,
      {
          intParam("save/fileformat", fileFormat_, {0, 4}).bind(fileFormat_).into(fileFormatParam_),
          stringParam("save/directory", *directory_)
              .bind(*directory_)
              .hook([this] { resetAsked_ = true; })
              .into(directoryParam_),
          stringParam("save/filename", fileName_)
              .bind(fileName_)
              .hook(this, &ModuleSave::onFileNameChanged)
              .into(fileNameParam_),
          stringParam("save/csvseparator", csvSeparator_).bind(csvSeparator_).into(csvSeparatorParam_),
          stringParam("save/csvlocale", csvLocale_).bind(csvLocale_).into(csvLocaleParam_),
          intParam("save/save", saveRequested_ ? 1 : 0, kZeroOrOne)
              .hook(this, &ModuleSave::onSaveChanged)
              .into(saveParam_),
          intParam("save/saveonread", saveOnRead_ ? 1 : 0, kZeroOrOne)
              .bind(saveOnRead_)
              .into(saveOnReadParam_),
      });
}

std::string ModuleSave::directory() const {
  if (!paramMutex_) return *directory_;
  std::lock_guard<std::mutex> lock(*paramMutex_);
  return *directory_;
}

void ModuleSave::attachSaveThread(threading::Runnable& module) { module.addChild(saver_); }

void ModuleSave::onFileNameChanged() {
  std::string cleaned = fileName_;
  xmlEscape(cleaned);
  stripParentReferences(cleaned);
  fileName_ = cleaned;
  if (cleaned != fileNameParam_->value()) fileNameParam_->set(cleaned);
  resetAsked_ = true;
}

void ModuleSave::onSaveChanged() {
  const int64_t value = saveParam_->value();
  saveRequested_ = value != 0;
  // Named at the pass that queues it, unless the call that asked for it
  // gave the name (nameAskedSave).
  askedName_.reset();
  idle_.exchange(value == 0);
}

void ModuleSave::nameAskedSave() {
  if (saveRequested_) askedName_ = fileName_;
}

void ModuleSave::afterSets() {
  // A save asked for in the same sets writes what the module holds before
  // the reset (oxAPIModSave sets the name first): its pass resets once the
  // save has taken the results.
  if (!resetAsked_ || saveRequested_) return;
  resetAsked_ = false;
  restartIfNotFinished_();
}

void ModuleSave::resetAfterSave() {
  if (!resetAsked_) return;
  resetAsked_ = false;
  try {
    restartIfNotFinished_();
  } catch (const OXException& e) {
    // As the set that asked for it would have failed.
    OX_LOG(Severity::error) << e.what();
    if (handler_) handler_->handle(std::current_exception());
  }
}

SaveSettings ModuleSave::currentSettings() const {
  SaveSettings settings;
  settings.fileFormat = fileFormat_;
  settings.csvSeparator = csvSeparator_;
  settings.csvLocale = csvLocale_;
  settings.directory = directory();
  return settings;
}

void ModuleSave::enqueueResults(const CoreNodeTree& results, const std::string& fileName,
                                LazyDeviceType& deviceType) {
  // Node by node: the histories of the paths need not be equally long.
  nodes_.clear();
  for (const auto& [path, node] : results) {
    if (!node) continue;
    if (shareOlderChunks_) {
      nodes_.insert(path, node->cloneSharingOlderChunks());
    } else {
      auto copy = node->cloneEmpty();
      node->copyTo(copy, node->chunkCount());
      nodes_.insert(path, copy);
    }
  }
  saver_->enqueueMoved(nodes_, fileName, currentSettings(), moduleName_, deviceType.get());
}

void ModuleSave::saveIfRequested(const CoreNodeTree& results, LazyDeviceType& deviceType) {
  if (saveRequested_) {
    if (anyChunk(results)) {
      enqueueResults(results, askedName_.value_or(fileName_), deviceType);
    } else {
      reportNothingToSave();
    }
    saveRequested_ = false;
    askedName_.reset();
  }
  resetAfterSave();
  const uint64_t pending = saver_->pendingCount();
  std::lock_guard<std::mutex> lock(*moduleMutex_);
  if (pending == 0 && !idle_.load()) {
    idle_ = true;
    saveParam_->updateValue(0);
  }
}

void ModuleSave::throwNothingToSave() const {
  OX_THROW(OXException("Nothing was saved to " + directory() +
                       ": the module holds no results. A read of the results takes them; with "
                       "save/saveonread set to 1 each read saves what it takes."));
}

void ModuleSave::reportNothingToSave() {
  // The save thread would write no file for such a request and "save/save"
  // would return to 0 as after a save: the client is told instead, before
  // it sees 0.
  try {
    throwNothingToSave();
  } catch (const OXException& e) {
    OX_LOG(Severity::error) << e.what();
    if (handler_) handler_->handle(std::current_exception());
  }
}

void ModuleSave::saveOnReadIfRequested(const CoreNodeTree& results, LazyDeviceType& deviceType) {
  if (!saveOnRead_) return;
  saveParam_->updateValue(1);
  idle_ = false;
  enqueueResults(results, fileName_, deviceType);
}

bool ModuleSave::owns(const ModuleParam& param) const noexcept {
  const ModuleParam* own[] = {fileFormatParam_.get(),   directoryParam_.get(), fileNameParam_.get(),
                              csvSeparatorParam_.get(), csvLocaleParam_.get(), saveParam_.get(),
                              saveOnReadParam_.get()};
  return std::find(std::begin(own), std::end(own), &param) != std::end(own);
}

void ModuleSave::dropRequest() {
  saveRequested_ = false;
  idle_ = true;
  saveParam_->updateValue(0);
}

void ModuleSave::writeNow(const CoreNodeTree& results, const std::string& fileName,
                          const DeviceType& deviceType) {
  SaveRequest request{fileName, currentSettings(), {}, moduleName_, deviceType};
  results.copyTo(request.nodes);
  saver_->writeNow(request);
}

void ModuleSave::saveNow(const CoreNodeTree& results, const DeviceType& deviceType) {
  if (!saveRequested_) return;
  // save/save reads 0 after the call whatever it gave: the save is over.
  dropRequest();
  const std::string name = askedName_.value_or(fileName_);
  askedName_.reset();
  if (!anyChunk(results)) throwNothingToSave();
  writeNow(results, name, deviceType);
}

void ModuleSave::saveOnReadNow(const CoreNodeTree& results, const DeviceType& deviceType) {
  if (saveOnRead_) writeNow(results, fileName_, deviceType);
}

void ModuleSave::queueSave(const CoreNodeTree& nodes, const std::string& fileName, SaveSettings settings,
                           LazyDeviceType& deviceType) {
  const bool automatic = settings.kind == static_cast<uint32_t>(SaveKind::AutosaveIncremental) ||
                         settings.kind == static_cast<uint32_t>(SaveKind::AutosaveFull);
  if (!automatic && !idle_.load()) {
    OX_LOG(Severity::warning) << "Save of " << fileName << " ignored: another save is still in progress.";
    return;
  }
  settings.directory = directory();
  saver_->enqueueCopied(nodes, fileName, settings, moduleName_, deviceType.get());
  idle_ = false;
}

}  // namespace orvex
