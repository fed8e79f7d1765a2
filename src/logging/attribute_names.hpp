#pragma once
// Attribute names are looked up in a process-wide repository under a lock when
// made from text, so the hot paths use these, made once.

#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/core/core.hpp>

namespace orvex::logging {

struct AttributeNames {
  boost::log::attribute_name timeStamp{"TimeStamp"};
  boost::log::attribute_name lineId{"LineID"};
  boost::log::attribute_name threadId{"ThreadID"};
  boost::log::attribute_name threadName{"ThreadName"};
  boost::log::attribute_name severity{"Severity"};
  boost::log::attribute_name message{"Message"};
};

const AttributeNames& attributeNames();

}  // namespace orvex::logging
