#pragma once
// What the operators and the physical value descriptions call in a running product graph.
// The pipe's node base, graph controller and image processor implement these, so that the
// records here do not depend on the pipe.
#include <cstdint>
#include <set>
#include <string>

class PhysicalValueDescription;

// A graph node as the operator that controls it steers it (the pipe's TessaroNode).
class OperatorNodeIfc {
public:
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetSensitivity(double percent) = 0;
    // Also passes the index to the node's value descriptions.
    virtual void SetOperatorIndex(int32_t index) = 0;
    virtual void SetOperatorUniqueID(int32_t id) = 0;
    virtual void SetOperatorName(const std::wstring& name) = 0;
    // True when the node started learning.
    virtual bool StartAutoLearn(int32_t mode, void* argument) = 0;
    virtual void CancelAutoLearn() = 0;
    virtual void AcceptAutoLearn() = 0;
    virtual void SetAutoLearnValue(double value) = 0;
    // Tunable values back to their defaults; the node saves its own file.
    virtual void RestoreDefaults() = 0;
    virtual const std::set<PhysicalValueDescription*>& GetValueDescriptions() const = 0;

protected:
    ~OperatorNodeIfc() = default;
};

// The graph's node table (the pipe's Controller).
class NodeTableIfc {
public:
    // Null when the graph holds no node with that identifier.
    virtual OperatorNodeIfc* FindNode(int32_t id) = 0;

protected:
    ~NodeTableIfc() = default;
};

// The image processor of a pipe as its operators and value descriptions use it.
class ImageProcessorIfc {
public:
    // The ini file of the lane whose pipe runs the processor; empty when there is none.
    virtual std::wstring GetLaneFilePath() const = 0;
    // The product file's next value identifier (advanced and saved without the notify flag);
    // -1 without product file.
    virtual int32_t NewPhysicalValueID() = 0;
    virtual void SetAutoLearnRunning(bool running) = 0;

protected:
    ~ImageProcessorIfc() = default;
};
