#pragma once
// A client's set of one value into one module parameter, queued on the
// module's set queue and applied on the module thread by a double dispatch
// on the parameter's class. Pairings that make no sense are refused with
// OXTypeMismatchException; the queue keeps the failure for the client's next
// call on the module. A set that took is noted in the parameter as a
// client's (ModuleParam::noteClientSet).

#include "modules/common/module_param.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "threading/task_queue.hpp"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>

namespace orvex::detail {

std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param, std::string value);
std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param, long long value);
std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param, double value);
std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param,
                                                       std::complex<double> value);
// The copy shares the element buffer with `value`.
std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param,
                                                       const CoreVectorData& value);

}  // namespace orvex::detail
