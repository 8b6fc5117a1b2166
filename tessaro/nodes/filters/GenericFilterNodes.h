/*
 * The filter nodes keep their image helpers as members, so tables and working memory last from one
 * image to the next. ReadSettings brings in the configuration; where a node has a slider,
 * ApplySensitivity turns its percent into a size or count, and Process filters with what is then
 * in force. The initial member values let a node work before settings have been read, apart from
 * DiffusionFilter, whose helper exists only once ReadSettings has made it.
 */
#pragma once
// The generic filter nodes: each applies one image helper to its input image and hands
// the result on, and the outlier vote that combines several detection images.
#include <cstdint>
#include <memory>
#include <string>

#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

// A declaration is enough here, as the header passes the type by reference only.
struct NodePorts;

class NodeKMean : public FilterNode {
public:
    NodeKMean(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;

private:
    // Starts with 10 clusters, the same as value_, until the first ApplySensitivity.
    KMean kmean_{10};
    CopyLayer copy_;
    int32_t mode_ = 0;
    // Cluster counts for the slider at 0, 50 and 100 percent; ReadSettings uses the same numbers
    // as its defaults.
    int32_t values_[3] = {2, 32, 64};
    int32_t value_ = 10;
};

class NodeHistogramEqualization : public FilterNode {
public:
    NodeHistogramEqualization(const std::wstring& iniPath, ImageProcessor* owner,
                              PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    HistoLin histo_;
    CopyLayer copy_;
    int32_t mode_ = 0;
};

class NodeDilate : public FilterNode {
public:
    NodeDilate(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;
    const Dilate& GetHelper() const { return dilate_; }

private:
    // Window size first, then the least number of non-zero pixels that fills a zero one.
    Dilate dilate_{3, 3};
    CopyLayer copy_;
    int32_t mode_ = 0;
};

class NodeErode : public FilterNode {
public:
    NodeErode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    // Window size first, then the number of zeros a window may hold before its centre is cleared.
    Erode erode_{3, 3};
    CopyLayer copy_;
    int32_t mode_ = 0;
};

class NodeDifference : public FilterNode {
public:
    NodeDifference(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    Minus minus_;
    int32_t mode_ = 0;
};

class NodeMedian : public FilterNode {
public:
    NodeMedian(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;
    // The size in force in the helper, which can differ from value_, since that keeps the request.
    int32_t GetFilterSize() const { return median_.GetSize(); }

private:
    Median2 median_{3};
    CopyLayer copy_;
    int32_t mode_ = 0;
    int32_t values_[3] = {3, 100, 200};
    int32_t value_ = 100;
};

class NodeGauss : public FilterNode {
public:
    NodeGauss(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;
    int32_t GetFilterSize() const { return gauss_.GetSize(); }

private:
    Gauss gauss_{5};
    CopyLayer copy_;
    int32_t mode_ = 0;
    int32_t values_[3] = {3, 100, 200};
    int32_t value_ = 100;
};

class NodeWiener : public FilterNode {
public:
    NodeWiener(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void CommitSensitivity() override;
    void Process(bool learning) override;

private:
    Wiener2 wiener_{3};
    int32_t channel_ = 0;
};

class BilateralFilter : public FilterNode {
public:
    BilateralFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;
    // Under the node lock: the helper in force (none when it could not be made).
    const Bilateral* GetHelper() const { return bilateral_.get(); }

private:
    // ReadSettings replaces the whole object, so a pointer from GetHelper is good only until the
    // next reading, and the lock has to be held while it is used.
    std::unique_ptr<Bilateral> bilateral_;
    int32_t filterSize_ = 3;
    int32_t strength_ = 0;
    double sigmaRange_ = 2.0;
    double sigmaSpatial_ = 3.0;
    bool cross_ = false;
};

class DiffusionFilter : public FilterNode {
public:
    DiffusionFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    // The constructor calls this as well, after the members have their initial values, so it may
    // rely on them but not on a derived class.
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;
    int32_t GetIterations() const { return iterations_; }

private:
    std::unique_ptr<Diffusion> diffusion_;
    CopyLayer copy_;
    // The count of sensitivity 50 until the first sensitivity call.
    int32_t iterations_ = 26;
};

class NodeKernelFilter : public FilterNode {
public:
    NodeKernelFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    // Begins with three pixels; the helper's own mode and pattern of 0 make that a minimum along a
    // column.
    KernelFilter kernel_{3};
    CopyLayer copy_;
};

// A pixel of input 0 passes where at least MinimumNumberOfDetects of the other inputs
// hold a non-zero pixel.
class OutlierReduction : public FilterNode {
public:
    // Without a positive input count in the ports the node gets 3 inputs. A larger capacity is
    // taken over: 2 inputs with a capacity of 5 give 2 inputs and room for 5, while 4 with 4 stays
    // at 4.
    OutlierReduction(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                     const NodePorts& ports);
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    int32_t minimumDetects_ = 2;
};

// Binds the node classes above to their rows of the node-type table. The program calls it
// once before the first product is loaded.
void RegisterFilterNodes();
