// The error and info built-ins: a program's own texts, formatted at compile
// time and handed to the back end as message entries.

#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "utils/numeric/numeric.hpp"

#include <boost/format.hpp>

#include <cmath>

namespace orvex::awg {

void CustomFunctions::bindMessageBuiltins() {
  bindMember("error", &CustomFunctions::error);
  bindMember("info", &CustomFunctions::info);
}

EvalResultsPtr CustomFunctions::error(const Arguments& args, const std::shared_ptr<Resources>&) {
  const std::string text = formatUserMessage(args, "error");
  auto results = std::make_shared<EvalResults>();
  results->asmList.push_back(asmCommands_->message(text, true));
  return results;
}

EvalResultsPtr CustomFunctions::info(const Arguments& args, const std::shared_ptr<Resources>&) {
  const std::string text = formatUserMessage(args, "info");
  auto results = std::make_shared<EvalResults>();
  results->asmList.push_back(asmCommands_->message(text, false));
  return results;
}

std::string CustomFunctions::formatUserMessage(const Arguments& args, const std::string& name) const {
  if (args.empty()) {
    OX_THROW(CustomFunctionsException(formatMessageS(132, name)));
  }
  if (args[0].varType != eSTRING) {
    OX_THROW(
        CustomFunctionsException(formatMessageSSIS(67, varTypeToString(args[0].varType), name, 1, "string")));
  }
  // An ill-formed format text leaves with the formatter's own exception.
  boost::format format(args[0].value.toString());
  format.exceptions(boost::io::all_error_bits);
  for (std::size_t position = 1; position < args.size(); ++position) {
    const EvalResultValue& argument = args[position];
    if (argument.varType != eSTRING && argument.varType != eCONST && argument.varType != eCVAR) {
      OX_THROW(CustomFunctionsException(
          formatMessageSSZS(67, varTypeToString(argument.varType), name, position + 1, "string")));
    }
    try {
      if (argument.varType == eSTRING) {
        format % argument.value.toString();
      } else {
        // Whole numbers print without a fractional part whatever the
        // directive asks for, in 64 bits: a sample rate of 2.4e9 does not
        // fit an int.
        const double number = argument.value.toDouble();
        if (doubleEquals(number, std::round(number)) && std::fabs(number) < 9.2e18) {
          format % static_cast<long long>(std::round(number));
        } else {
          format % number;
        }
      }
    } catch (const boost::io::too_many_args&) {
      OX_THROW(CustomFunctionsException(formatMessageS(163, name)));
    } catch (const std::exception&) {
      OX_THROW(CustomFunctionsValueException(formatMessageS(164, name), 0));
    }
  }
  try {
    return format.str();
  } catch (const boost::io::too_few_args&) {
    OX_THROW(CustomFunctionsException(formatMessageS(162, name)));
  } catch (const std::exception&) {
    OX_THROW(CustomFunctionsValueException(formatMessageS(164, name), 0));
  }
}

}  // namespace orvex::awg
