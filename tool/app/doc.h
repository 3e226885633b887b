// The document of the single-document program. It holds no data; the view
// owns the frame and everything else.
#pragma once

class CZelViewDoc {
public:
    // A new, empty document (File New).
    bool OnNewDocument();
    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified = true) { modified_ = modified; }

private:
    bool modified_ = false;
};
