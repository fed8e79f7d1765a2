#!/usr/bin/python3
"""Reads a "structure.xml" with xml.etree and prints what the tests check.

Line 1: the children of root in order; line 2: the header's element names;
then one line per node entry:
group|key|type|files|header_files|file_count|chunk_count|chunk_size|keys|signal of col2
where keys are the column keys joined by ","."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "root", root.tag
print(",".join(child.tag for child in root))
print(",".join(child.tag for child in root.find("header")))
for group in root:
    if group.tag == "header":
        continue
    for node in group:
        assert node.tag == "node", node.tag
        signals = node.find("signals")
        keys = [s.tag for s in signals]
        for s in signals:
            assert list(s.attrib) == ["name", "datatype", "signal"], s.attrib
        col2 = signals.find("col2").get("signal") if signals.find("col2") is not None else ""
        print("|".join([group.tag, node.get("key"), node.find("type").get("description"),
                        node.findtext("files") or "", node.findtext("header_files") or "",
                        node.findtext("file_count"), node.findtext("chunk_count"),
                        node.findtext("chunk_size") or "", ",".join(keys), col2]))
