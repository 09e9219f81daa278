# SPDX-License-Identifier: GPL-2.0-or-later
# Writes every "status_changed" of every AudioRender source into OBS's log, as
# "status_changed NAME STATE (REASON)": loaded by the suite into OBS's Python scripting.
import obspython as obs


def on_status_changed(cd):
    source = obs.calldata_source(cd, "source")
    print("status_changed", obs.obs_source_get_name(source), obs.calldata_string(cd, "state"),
          "(" + (obs.calldata_string(cd, "reason") or "") + ")")


def on_source_create(cd):
    source = obs.calldata_source(cd, "source")
    if obs.obs_source_get_unversioned_id(source) == "audio_render":
        handler = obs.obs_source_get_signal_handler(source)
        obs.signal_handler_connect(handler, "status_changed", on_status_changed)


def script_load(settings):
    obs.signal_handler_connect(obs.obs_get_signal_handler(), "source_create", on_source_create)
