// The provider view of the route's directory (else the server-wide one):
// every provider, the connected and the paid ones, and each one's default model.
import { useParams } from "@solidjs/router"
import { createMemo } from "solid-js"
import type { ProviderList } from "../client/types"
import { useGlobalSync } from "./global-sync"
import { paidProviders, POPULAR_PROVIDERS } from "./models-state"
import { decode64 } from "./routes-directory"

export function providerView(list: () => ProviderList) {
  const connectedSet = createMemo(() => new Set(list().connected))
  return {
    list,
    all: () => list().all,
    default: () => list().default,
    popular: () => list().all.filter((p) => POPULAR_PROVIDERS.includes(p.id)),
    connected: () => list().all.filter((p) => connectedSet().has(p.id)),
    paid: () => paidProviders(list()),
  }
}

export type ProviderView = ReturnType<typeof providerView>

export function useProviders(): ProviderView {
  const sync = useGlobalSync()
  const params = useParams()
  const directory = createMemo(() => decode64(params.dir))
  return providerView(() => {
    const dir = directory()
    return dir ? sync.child(dir)[0].provider : sync.data.provider
  })
}
