#pragma once
// The vocabulary of node types: 55 type names, each bound to a class, a type number and a
// message word. The node classes live in higher folders; a layer above them registers a
// creator per class at start-up. A type whose class is not registered gives no node.
#include <cstdint>
#include <string>

class ImageProcessor;
class PipeCoreIfc;
class TessaroNode;

// Port numbers that the factory computed for the classes whose ports depend on their ini
// file (and 1 input, 0 outputs for ObjectAnalyser); zero for the others.
struct NodePorts {
    int32_t inputs = 0;
    int32_t inputCapacity = 0;
    int32_t outputs = 0;
    int32_t outputCapacity = 0;
};

// Creates the class: (node ini path, the image stage as owner, the core). May throw an int
// (the node's construction failed) or std::bad_alloc.
using NodeCreator = TessaroNode* (*)(const std::wstring& iniPath, ImageProcessor* owner,
                                     PipeCoreIfc* core, const NodePorts& ports);

struct NodeTypeRow {
    const wchar_t* typeName;
    int32_t typeNumber;
    const wchar_t* className;
    const char* messageWord;
};

// The table in its matching order.
int32_t GetNodeTypeRowCount();
const NodeTypeRow& GetNodeTypeRow(int32_t index);
// Index of the exact (case-sensitive) type name, -1 when it is not in the table.
int32_t FindNodeTypeRow(const std::wstring& typeName);

// Binds a class of the table to its creator (none unbinds); false for a class the table
// does not name. Register before the first product is loaded.
bool RegisterNodeClass(const wchar_t* className, NodeCreator creator);

// Count and capacity of the ports that a type's ini file sizes: each registered port adds
// 1, a port bound to a repeatable section adds the section's keys in the node's ini file to
// the count and the section's maximum repeat count to the capacity.
void ComputeNodePorts(const std::wstring& typeName, const std::wstring& iniPath, bool inputs,
                      int32_t& count, int32_t& capacity);
