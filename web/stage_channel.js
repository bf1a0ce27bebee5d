// The stage view follows the page that opened it through a BroadcastChannel: both are of the
// same origin, and nothing goes through the server. The page says which entry it shows and
// where its player is; a stage that opens asks for both at once.
//   {type: "entry", index}                   the entry shown, null when none
//   {type: "position", index, seconds, playing}  seconds at 100 % tempo
//   {type: "hello"}                          from a stage that has just opened
export const STAGE_CHANNEL = "hymnes-stage";

export class StageLink {
  constructor() {
    this.channel =
      typeof BroadcastChannel === "function" ? new BroadcastChannel(STAGE_CHANNEL) : null;
    this.index = null;
    this.last = { index: null, seconds: 0, playing: false };
    this.channel?.addEventListener("message", (event) => {
      if (event.data?.type === "hello") {
        this.post({ type: "entry", index: this.index });
        this.post({ type: "position", ...this.last });
      }
    });
  }

  post(message) {
    this.channel?.postMessage(message);
  }

  entry(index) {
    this.index = index;
    this.post({ type: "entry", index });
  }

  // Called at every frame: only a change is sent.
  position(seconds, playing) {
    const last = this.last;
    if (last.index === this.index && last.seconds === seconds && last.playing === playing) {
      return;
    }
    this.last = { index: this.index, seconds, playing };
    this.post({ type: "position", ...this.last });
  }
}
