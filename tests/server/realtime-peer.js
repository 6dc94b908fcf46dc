'use strict';
// A board window in its own process for the real-time tests: signs in, joins the project's
// channel and tracks a presence record, then idles until it is stopped or killed.
//   URL, ANON_KEY, EMAIL, PASSWORD, PROJECT in the environment.
const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

async function main() {
  const c = createClient(process.env.URL, process.env.ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket, heartbeatIntervalMs: 500 },
  });
  const { error } = await c.auth.signInWithPassword({ email: process.env.EMAIL, password: process.env.PASSWORD });
  if (error) throw error;
  const ch = c.channel(`project:${process.env.PROJECT}`, { config: { broadcast: { self: false }, presence: { key: '' } } });
  ch.on('presence', { event: 'sync' }, () => {});
  ch.subscribe(async (status) => {
    if (status === 'SUBSCRIBED') {
      await ch.track({ display_name: 'Peer' });
      process.stdout.write('tracked\n');
    }
  });
  setInterval(() => {}, 60000);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
