// Reading the range plan the download engine saves beside a package (its ".xml" task-info file),
// for tests that check what a resume will still ask for.
#pragma once

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace download_test {

struct PlanState {
  bool read = false;  // the file held at least one complete range entry
  int tasks = 0, finished = 0;
  int64_t missing = 0;   // bytes a resume still has to ask for, each range clipped to the package
  int64_t progress = 0;  // bytes already written
};

// An empty state when the file is missing, malformed or a range entry lacks a position.
inline PlanState ReadPlan(const std::string& xml, int64_t size) {
  PlanState state;
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(xml.c_str()) != tinyxml2::XML_SUCCESS) return state;
  tinyxml2::XMLElement* root = doc.FirstChildElement("TaskInfo");
  if (root == nullptr) return state;
  for (auto* t = root->FirstChildElement("Task"); t != nullptr; t = t->NextSiblingElement("Task")) {
    auto* startEl = t->FirstChildElement("StartPos");
    auto* endEl = t->FirstChildElement("EndPos");
    auto* posEl = t->FirstChildElement("DownloadedPos");
    if (startEl == nullptr || endEl == nullptr || posEl == nullptr) return PlanState{};
    const int64_t start = startEl->Int64Text(), end = endEl->Int64Text(), pos = posEl->Int64Text();
    ++state.tasks;
    state.progress += pos - start;
    if (pos == end) ++state.finished;
    else state.missing += std::min(end, size - 1) - pos + 1;
  }
  state.read = state.tasks > 0;
  return state;
}

}  // namespace download_test
