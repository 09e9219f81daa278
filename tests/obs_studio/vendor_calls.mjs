// SPDX-License-Identifier: GPL-2.0-or-later
// The module's obs-websocket vendor "audio_render" as a client calls it: a request's response
// data, and its StatusChanged events as they come.
export const vendorName = 'audio_render';

// The vendor's response data to REQUEST-TYPE with DATA (undefined: no requestData at all).
export async function vendorCall(obs, requestType, data) {
  const request = { vendorName, requestType };
  if (data !== undefined) {
    request.requestData = data;
  }
  const { responseData } = await obs.call('CallVendorRequest', request);
  return responseData;
}

// Every StatusChanged of the vendor from now on, in order of arrival.
export function statusEvents(obs) {
  const events = [];
  const waiters = [];
  obs.client.on('VendorEvent', ({ vendorName: from, eventType, eventData }) => {
    if (from !== vendorName || eventType !== 'StatusChanged') {
      return;
    }
    events.push(eventData);
    for (const waiter of waiters.splice(0)) {
      waiter();
    }
  });
  return {
    events,
    // Resolves with the first event (from the start) that passes WHERE.
    async until(where) {
      for (;;) {
        const found = events.find(where);
        if (found) {
          return found;
        }
        await new Promise((resolve) => waiters.push(resolve));
      }
    },
  };
}
