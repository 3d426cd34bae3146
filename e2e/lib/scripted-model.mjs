// An OpenAI-compatible model server on loopback for the end-to-end tests: it
// answers "/v1/chat/completions" from a table of canned replies and records
// every request. The first rule whose marker occurs in any message of a
// request answers it; a rule hands out its replies in order and then repeats
// the last one. A reply may be a string (the assistant's text) or
// {content, delayMs, status}.
import { createServer } from 'node:http';

export async function startScriptedModel() {
  const rules = [];
  const requests = [];

  const server = createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (raw += chunk));
    req.on('end', async () => {
      let body = null;
      try {
        body = JSON.parse(raw);
      } catch {
        body = null;
      }
      requests.push(body);
      const text = (body?.messages ?? []).map((m) => (typeof m.content === 'string' ? m.content : '')).join('\n');
      const rule = req.url.endsWith('/chat/completions') ? rules.find((r) => text.includes(r.marker)) : undefined;
      if (!rule) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'no scripted reply' } }));
        return;
      }
      const pick = rule.replies[Math.min(rule.next++, rule.replies.length - 1)];
      const reply = typeof pick === 'string' ? { content: pick } : pick;
      if (reply.delayMs) await new Promise((ok) => setTimeout(ok, reply.delayMs));
      const status = reply.status ?? 200;
      res.writeHead(status, { 'content-type': 'application/json' });
      if (status !== 200) {
        res.end(reply.content ?? '{}');
        return;
      }
      res.end(
        JSON.stringify({
          id: `scripted-${requests.length}`,
          object: 'chat.completion',
          model: body?.model ?? 'scripted',
          choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content: reply.content } }],
          usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
        }),
      );
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();

  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    /** Replaces the replies for a marker (rules keep their first order). */
    on(marker, ...replies) {
      const existing = rules.find((r) => r.marker === marker);
      if (existing) {
        existing.replies = replies;
        existing.next = 0;
      } else rules.push({ marker, replies, next: 0 });
    },
    requestsWith(marker) {
      return requests.filter((b) => (b?.messages ?? []).some((m) => typeof m.content === 'string' && m.content.includes(marker)));
    },
    stop: () => new Promise((ok) => server.close(ok)),
  };
}
