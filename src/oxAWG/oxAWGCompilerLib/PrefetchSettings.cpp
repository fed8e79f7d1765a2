// The play settings, sample rate and precompensation flags in force at
// every node, in program order, and whether all plays share one set of
// settings (then the emission need not repeat them).

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"

namespace orvex::awg {
namespace {

// True when the sequence sets the precompensation flags before it plays,
// branches or loops again (or ends).
bool precompSetBeforePlay(const NodePtr& start) {
  // Only the successors are followed. Reaching the end counts as true, since this sequence has no
  // play left to need the flags.
  for (const Node* n = start.get(); n != nullptr; n = n->next.get()) {
    if (n->type == eNODE_SET_PRECOMP) return true;
    if (n->type == eNODE_PLAY || n->type == eNODE_BRANCH || n->type == eNODE_LOOP) return false;
  }
  return true;
}

}  // namespace

// A silent play has no waveform or has flagB set, and its rate is 0 while auxFlag is on. A rate of
// -1 stands for the rate in force, so -1 under rate 0 is silent and -1 under rate 2 is not.
bool Prefetch::isSilent(const Node& play, int32_t rateInForce) const {
  const PlaySettings& s = play.playSettings;
  return (s.noWaveform || s.flagB) && (s.rate == 0 || (s.rate == -1 && rateInForce <= 0)) &&
         constants_.auxFlag != 0;
}

// propagateSettings starts from the state stored in its first node, so the head of an arm or loop
// body must receive the state in force before that call. Rate and precompensation nodes keep their
// own value, which is the new one they set.
void Prefetch::prepareArmHead(Node& head, const PlaySettings& settings, int32_t rate, int32_t precomp) const {
  if (head.type != eNODE_RATE) head.globalRate = rate;
  if (head.type != eNODE_SET_PRECOMP) head.precompValue = precomp;
  // A command-table play keeps its own settings like a play: they are what
  // its entry plays with.
  const bool playing = head.type == eNODE_PLAY || head.type == eNODE_TABLE;
  if (!playing) head.playSettings = settings;
  const bool silent = head.type == eNODE_PLAY && isSilent(head, rate);
  head.settingsAfter = playing && !silent ? head.playSettings : settings;
}

// Carries settings, rate and flags along the successors and recurses into arms and loop bodies.
// The start node's settingsAfter, globalRate and precompValue must be set before the call.
void Prefetch::propagateSettings(const NodePtr& start) {
  if (!start) return;
  PlaySettings s = start->settingsAfter;
  int32_t rate = start->globalRate;
  int32_t precomp = start->precompValue;
  for (Node* n = start.get(); n != nullptr; n = n->next.get()) {
    switch (n->type) {
      case eNODE_PLAY:
      case eNODE_TABLE:
        n->globalRate = rate;
        if (n->playSettings.rate == -1) n->playSettings.rate = rate;
        n->precompValue = precomp;
        n->playSettings.precompFlags = static_cast<uint32_t>(precomp);
        // A silent play does not change the settings in force, so the next node still sees those
        // from before it.
        if (n->type == eNODE_TABLE || !isSilent(*n, rate)) {
          s = n->playSettings;
          notePlaySettings(n->shared_from_this());
        }
        break;
      case eNODE_RATE:
        n->playSettings = s;
        rate = n->globalRate;
        n->precompValue = precomp;
        break;
      case eNODE_SET_PRECOMP:
        n->playSettings = s;
        n->globalRate = rate;
        precomp = n->precompValue;
        break;
      case eNODE_BRANCH: {
        n->globalRate = rate;
        bool consistent = true;
        if (!n->branches.empty()) {
          PlaySettings reference = s;
          int32_t referencePrecomp = precomp;
          bool first = true;
          bool same = true;
          for (const auto& head : n->branches) {
            if (!head) continue;
            prepareArmHead(*head, s, rate, precomp);
            propagateSettings(head);
            const NodePtr last = lastOf(head);
            if (first) {
              // With an empty arm removed, the state at the branch is one of
              // the ways out.
              if (!n->hasEmptyBranch) {
                reference = last->settingsAfter;
                referencePrecomp = last->precompValue;
              }
              first = false;
            }
            if (!sameSettings(reference, last->settingsAfter) || isBlank(reference)) same = false;
            if (last->precompValue != referencePrecomp) consistent = false;
          }
          // Arms that end alike pass their settings on. If one ends differently, no single set
          // holds behind the branch and default settings take over.
          s = same ? reference : PlaySettings();
          precomp = referencePrecomp;
        }
        n->playSettings = s;
        // Arms may end with different flags only if the flags are set anew before they are needed
        // behind the branch.
        if (!consistent && !precompSetBeforePlay(n->next))
          OX_THROW(OXAWGCompilerException(formatMessage(191)));
        n->precompValue = precomp;
        break;
      }
      case eNODE_LOOP:
        n->playSettings = s;
        n->settingsAfter = s;
        n->globalRate = rate;
        n->precompValue = precomp;
        if (n->loopBody) {
          prepareArmHead(*n->loopBody, s, rate, precomp);
          propagateSettings(n->loopBody);
          const NodePtr last = lastOf(n->loopBody);
          s = last->playSettings;
          n->playSettings = s;
          rate = last->globalRate;
          if (last->precompValue != precomp) {
            // The first round starts with the flags from before the loop, later rounds with those
            // the body left. When these differ, the body must set the flags before it plays, and
            // so must the sequence behind the loop.
            if (!precompSetBeforePlay(n->loopBody) || !precompSetBeforePlay(n->next)) {
              OX_THROW(OXAWGCompilerException(formatMessage(192)));
            }
            precomp = last->precompValue;
          }
        }
        break;
      default:
        n->playSettings = s;
        n->globalRate = rate;
        n->precompValue = precomp;
        break;
    }
    n->settingsAfter = s;
  }
}

void Prefetch::notePlaySettings(const NodePtr& play) {
  if (!play || play->type != eNODE_PLAY || isSilent(*play, play->globalRate)) return;
  // A channelMask with all bits set means that no play has been noted yet. The first one becomes
  // the reference; a later play that differs clears uniformSettings_, and a later match does not
  // set it again.
  if (firstPlaySettings_.channelMask == 0xFFFFFFFFu) {
    firstPlaySettings_ = play->playSettings;
    firstPlay_ = play;
    uniformSettings_ = true;
  } else if (!sameSettings(firstPlaySettings_, play->playSettings)) {
    uniformSettings_ = false;
  }
}

}  // namespace orvex::awg
