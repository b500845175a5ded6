// Development stand-in for the DeepSeek connection plug-in (Node.js 18 or newer, no packages).
//
// The real plug-in belongs to the host service and connects a DeepSeek Harness profile to it.
// This one only has the shape a profile loads: a package whose entry exports the plug-in's name
// and an activation that reports where the host service keeps its state.

export const name = 'veltrano-deepseek-bridge';

export function activate(context = {}) {
  const stateDir = process.env.VELTRANO_STATE_DIR ?? null;
  const profile = typeof context.profile === 'string' ? context.profile : null;
  return { name, profile, stateDir, connected: false };
}

export default { name, activate };
