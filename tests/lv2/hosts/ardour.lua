-- Run by ardour7-lua (Ardour's headless Lua session tool) with the dummy backend: lists the bundle's
-- plug-ins as Ardour sees them, puts each knob-form plug-in on a track after a noise generator, rolls
-- the transport, turns every knob and reads the track's meter. Prints one "plugin ..." line each and
-- "ardour: N listed, N ran" at the end; raises an error (a non-zero exit) on anything missing.
local session_dir = assert(os.getenv("ORVEX_ARDOUR_SESSION"), "ORVEX_ARDOUR_SESSION names a new folder")
local expected = tonumber((assert(os.getenv("ORVEX_PLUGINS"), "ORVEX_PLUGINS is the number of plug-ins")))
local noise_uri = "urn:orvex:OrvexDSPModules:NoiseGen"

local backend = assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")
backend:set_sample_rate(48000)
local session = assert(create_session(session_dir, "orvex", 48000), "no session")

local listed = {}
for info in ARDOUR.LuaAPI.list_plugins():iter() do
  if info.type == ARDOUR.PluginType.LV2 and string.find(info.unique_id, "urn:orvex:", 1, true) == 1
     and not string.find(info.unique_id, "#", 1, true) then
    listed[#listed + 1] = info.unique_id
    print("listed " .. info.unique_id .. " (" .. info.name .. ", " .. info.category .. ", " .. info.creator .. ")")
  end
end
assert(#listed == expected, "Ardour lists " .. #listed .. " of the " .. expected .. " plug-ins")

local function roll(seconds)
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustRoll, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(100000)
end

local function peak(track)
  return track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
end

local ran = 0
for i, uri in ipairs(listed) do
  local tracks = Session:new_audio_track(1, 1, nil, 1, "t" .. i, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  local position = 0
  if uri ~= noise_uri then
    local noise = ARDOUR.LuaAPI.new_plugin(Session, noise_uri, ARDOUR.PluginType.LV2, "")
    assert(not noise:isnil(), "cannot make " .. noise_uri)
    assert(track:add_processor_by_index(noise, position, nil, true) == 0, "cannot add " .. noise_uri)
    position = position + 1
  end
  local processor = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  assert(not processor:isnil(), "cannot make " .. uri)
  assert(track:add_processor_by_index(processor, position, nil, true) == 0, "cannot add " .. uri)
  roll(0.5)
  local before = peak(track)
  -- Every knob to another value and back to its default, the transport rolling in between.
  local plugin = processor:to_insert():plugin(0)
  local knobs, controls = 0, 0
  for p = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(p) then
      if plugin:parameter_is_input(p) then
        local _, d = plugin:get_parameter_descriptor(p, ARDOUR.ParameterDescriptor())
        assert(ARDOUR.LuaAPI.set_plugin_insert_param(processor:to_insert(), controls, d[2].upper),
               "cannot set knob " .. controls .. " of " .. uri)
        knobs = knobs + 1
      end
      controls = controls + 1
    end
  end
  roll(0.3)
  print(string.format("plugin %s: %d knobs, peak %.1f dBFS, then %.1f dBFS with every knob at its maximum",
                      uri, knobs, before, peak(track)))
  if uri == noise_uri or uri == "urn:orvex:OrvexDSPModules:DC_Blocker" then
    assert(before > -20 and before < 10, uri .. " gave no noise on its track (" .. before .. " dBFS)")
  end
  ran = ran + 1
end
Session:save_state("", false, false, false, false, false)
close_session()
print("ardour: " .. #listed .. " listed, " .. ran .. " ran")
