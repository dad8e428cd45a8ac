#pragma once
// The console output: the one way the reading logic prints.
//
// Standard output by default. The window program diverts it to its message queue for a
// run, and resume_texte into a string for one summary, each through DetournementSortie,
// which puts the previous output back when it ends (also on failure). Any thread may
// write; the diversion is process-wide.
#include <memory>
#include <string>
#include <string_view>

namespace releve::console {

// The line of 70 "=" that frames console sections.
inline const std::string CADRE(70, '=');

class Flux {
public:
    virtual ~Flux() = default;
    virtual void ecrire(std::string_view texte) = 0;
    virtual void vider() {}
};

// Collects everything written, for resume_texte and the tests.
class FluxTexte : public Flux {
public:
    void ecrire(std::string_view texte) override { texte_.append(texte); }
    const std::string& texte() const { return texte_; }

private:
    std::string texte_;
};

void ecrire(std::string_view texte);
// The text followed by a line end.
void ligne(std::string_view texte = {});
// The same for a line that carries a device's texts: a CR or LF inside it is shown as the two
// characters "\r" or "\n", so that a device cannot print lines of its own (a fake serial number
// under the real one). The records keep the exact texts.
void ligne_echappee(std::string_view texte = {});
void vider();

class DetournementSortie {
public:
    explicit DetournementSortie(std::shared_ptr<Flux> flux);
    ~DetournementSortie();
    DetournementSortie(const DetournementSortie&) = delete;
    DetournementSortie& operator=(const DetournementSortie&) = delete;

private:
    std::shared_ptr<Flux> precedent_;
};

}  // namespace releve::console
