#pragma once
// The editing lock: the core's client lock held and the open editor count raised from a
// panel's showing to its hiding, each given back exactly once.
namespace plat {
class CriticalSection;
}
class CoreEditing;

int GetOpenEditorCount();
class EditorLock {
public:
    ~EditorLock() { Leave(); }
    void Enter();
    void Leave();
    bool IsHeld() const { return held_; }

private:
    plat::CriticalSection* lock_ = nullptr;
    CoreEditing* editingCore_ = nullptr;  // the core told of this panel
    bool held_ = false;
};
